#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/pkcs11_session.hpp"
#include "corvane/private_key.hpp"
#include "corvane/provider_discovery.hpp"
#include "corvane/sign_request.hpp"

namespace corvane {

// Signs `digest` with `key` in a logged-in session: CKM_RSA_PKCS over the DigestInfo of the
// digest's length for RSA keys, CKM_ECDSA over the digest itself for EC keys (r‖s as the card
// gives it). The user's text on failure: a digest length RSA cannot carry is refused before
// C_SignInit; a card failure reads "İmzalama hatası: C_Sign rv=0x…".
std::expected<std::vector<std::uint8_t>, std::string> sign_digest(
    const pkcs11::Session& session, const KeyRecord& key, std::span<const std::uint8_t> digest);

// The DER of a certificate a caller names: Base64, or a PEM block whose lines between the
// "-----" lines are joined. None when it is not strict Base64.
std::optional<std::vector<std::uint8_t>> caller_certificate_der(std::string_view text);

// The card work of a signing, after modules are discovered: choose the certificate (the one the
// page named or the user chose, which must be one of the slot's signing certificates, else the
// slot's preferred one), log in, choose the key by that certificate's CKA_ID, sign the request's
// hash, log out, and answer with the certificate or the caller's uuid. A signature that does not
// verify with the certificate it goes out with is never returned.
OperationResult<SignatureData> sign_with_token(const std::vector<LoadedProvider>& providers,
                                               const SignRequest& request);

}  // namespace corvane
