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

// The CKA_ID of the first certificate object in a session whose value is `der`. None when that
// object has an empty CKA_ID, when no readable object matches, or when the search fails.
std::optional<std::vector<std::uint8_t>> certificate_key_id(const pkcs11::Session& session,
                                                            std::span<const std::uint8_t> der);

// The card work of a signing, after modules are discovered: log in, choose the key (by the named
// certificate's CKA_ID when there is one), sign the request's hash, log out, and
// answer with the slot's signing certificate or the caller's uuid. A signature that does not
// verify with the certificate it goes out with is never returned.
OperationResult<SignatureData> sign_with_token(const std::vector<LoadedProvider>& providers,
                                               const SignRequest& request);

}  // namespace corvane
