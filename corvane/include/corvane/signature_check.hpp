#pragma once

#include <cstdint>
#include <span>

namespace corvane {

// Whether `signature`, as a card returns it, verifies over `digest` with the public key of the
// DER certificate: PKCS#1 v1.5 with the DigestInfo of the digest's length for RSA keys, and the
// raw r‖s form of PKCS#11 for EC keys. A certificate that does not parse never matches.
bool signature_matches_certificate(std::span<const std::uint8_t> certificate_der,
                                   std::span<const std::uint8_t> digest,
                                   std::span<const std::uint8_t> signature);

}  // namespace corvane
