#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <string>

#include "corvane/openssl_owner.hpp"

namespace corvane {

// A certificate value read from a card, parsed strictly: the bytes must be exactly one DER
// certificate. Null when they are not; OpenSSL's error queue is left empty either way.
X509Owner parse_certificate(std::span<const std::uint8_t> der);

// The dotted form of an object identifier ("2.5.4.3"); "" for a null object.
std::string oid_text(const ASN1_OBJECT* object);

}  // namespace corvane
