#pragma once

#include <openssl/x509.h>

#include <string_view>

namespace corvane {

// What a certificate's KeyUsage extension lets it sign for. Cards of national ID and most
// qualified cards hold both kinds: an authentication certificate (digitalSignature) and a
// qualified signature certificate (nonRepudiation, also called contentCommitment).
enum class CertificateUse {
    None,                // no KeyUsage extension, an unreadable one, or neither bit
    Authentication,      // digitalSignature without nonRepudiation
    QualifiedSignature,  // nonRepudiation, with or without digitalSignature
};

CertificateUse certificate_use(const X509& certificate);

// The use of a certificate given as the records carry it (Base64 of the DER); None when it does
// not decode or parse.
CertificateUse certificate_use_of(std::string_view base64_der);

// A certificate can sign when its use is not None.
bool is_signing_capable(const X509& certificate);

}  // namespace corvane
