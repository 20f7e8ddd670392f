#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// The input of a CKM_RSA_PKCS signature over a digest: the DER DigestInfo prefix of the hash the
// digest's length identifies (SHA-1, SHA-224, SHA-256, SHA-384, SHA-512), then the digest. Any
// other length has no DigestInfo a verifier would accept, so it is refused with the user's text.
std::expected<std::vector<std::uint8_t>, std::string> rsa_signature_input(
    std::span<const std::uint8_t> digest);

// Whether a digest of `length` bytes is one of those hashes, whatever the key type.
bool is_signable_digest_length(std::size_t length);

}  // namespace corvane
