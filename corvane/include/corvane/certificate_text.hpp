#pragma once

#include <openssl/x509.h>

#include <string>

// The text forms a certificate takes in a CertificateInfo.
namespace corvane {

// One-line distinguished name: RDNs in certificate order joined by ", ", the attributes of a
// multi-valued RDN joined by " + ", each as short name (dotted OID when none is known), "=" and
// value. String values as text (BMPString and UniversalString converted to UTF-8), other values
// as upper-case hexadecimal of their content octets. "<X509Error: Invalid X.509 name>" when a
// value cannot be decoded.
std::string name_text(const X509_NAME* name);

// "Mar  7 09:05:00 2026 +00:00"; "Invalid date: <reason>" when the time cannot be read.
std::string validity_text(const ASN1_TIME* time);

// "RSA", "EC" or "UNKNOWN (<dotted OID of the public-key algorithm>)".
std::string key_type_text(const X509& certificate);

}  // namespace corvane
