#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace corvane {

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using X509Owner = std::unique_ptr<X509, X509Free>;

// A certificate value read from a card, parsed strictly: the bytes must be exactly one DER
// certificate. Null when they are not; OpenSSL's error queue is left empty either way.
X509Owner parse_certificate(std::span<const std::uint8_t> der);

// The dotted form of an object identifier ("2.5.4.3"); "" for a null object.
std::string oid_text(const ASN1_OBJECT* object);

}  // namespace corvane
