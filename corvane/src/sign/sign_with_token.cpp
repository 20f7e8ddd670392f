#include <fmt/format.h>

#include <expected>
#include <utility>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "corvane/card_signing.hpp"
#include "corvane/signature_check.hpp"
#include "corvane/signing_certificate.hpp"
#include "corvane/user_session.hpp"

namespace corvane {
namespace {

namespace log = common::log;
constexpr std::string_view kTarget = "corvane::sign";

using Bytes = std::vector<std::uint8_t>;
using SignResult = OperationResult<SignatureData>;
// The card's signature, or the user's text for why there is none.
using Signing = std::expected<Bytes, std::string>;

template <class Data>
SignResult texts_of(OperationResult<Data>& result) {
    return {std::nullopt, std::move(result.messages), std::move(result.errors)};
}

// The key fallbacks can pick a key that is not the certificate's; the page must never get a
// signature that no one can verify.
SignResult unverified_signature() {
    log::warn(kTarget, "[SIGN] İmza sertifikanın açık anahtarıyla doğrulanamadı; döndürülmüyor");
    return SignResult::failure(
        "Kartın ürettiği imza sertifika ile doğrulanamadı; anahtar ile sertifika eşleşmiyor.");
}

// Chooses the key and signs, then logs out. A refusal before any signing (no usable key, a key
// type we cannot sign with) is already the response.
std::expected<Signing, SignResult> sign_and_log_out(UserSession& user,
                                                    const std::optional<Bytes>& certificate_id,
                                                    std::span<const std::uint8_t> digest) {
    auto key = select_private_key(user.session, certificate_id);
    if (!key.data) {
        return std::unexpected(texts_of(key));
    }
    if (!is_supported_key_type(key.data->key_type)) {
        return std::unexpected(SignResult{
            std::nullopt,
            std::move(key.messages),
            {fmt::format("Desteklenmeyen anahtar tipi: {}", key_type_text(key.data->key_type))}});
    }
    Signing signature = sign_digest(user.session, *key.data, digest);
    user.login.logout();
    return signature;
}

SignResult sign_for_slot(const std::vector<LoadedProvider>& providers,
                         const SignRequest& request, std::span<const std::uint8_t> digest) {
    auto user = open_user_session(providers, request.slot_id, request.pin.view());
    if (!user.data) {
        return texts_of(user);
    }
    auto signing = sign_and_log_out(*user.data, std::nullopt, digest);
    if (!signing) {
        return std::move(signing.error());
    }
    // The certificate goes out with the signature, so without one there is no answer at all.
    auto certificate = find_signing_certificate(user.data->provider, request.slot_id);
    if (!certificate.data) {
        return texts_of(certificate);
    }
    if (!*signing) {
        return SignResult::failure(std::move(signing->error()));
    }
    if (!signature_matches_certificate(*certificate.data, digest, **signing)) {
        return unverified_signature();
    }
    return {SignatureData{SignatureData::SlotCertificate{common::base64_encode(*certificate.data),
                                                         common::base64_encode(**signing)}},
            {"İmzalama başarılı"},
            {}};
}

SignResult sign_with_named_certificate(const std::vector<LoadedProvider>& providers,
                                       const SignRequest& request,
                                       std::span<const std::uint8_t> digest,
                                       std::string_view certificate_text) {
    const auto named = caller_certificate_der(certificate_text);
    if (!named) {
        return SignResult::failure("Sertifika Base64 formatına çevrilemedi");
    }
    auto user = open_user_session(providers, request.slot_id, request.pin.view());
    if (!user.data) {
        return texts_of(user);
    }
    auto slot_certificate = find_signing_certificate(user.data->provider, request.slot_id);
    if (!slot_certificate.data) {
        return texts_of(slot_certificate);
    }
    if (*slot_certificate.data != *named) {
        return SignResult::failure(
            fmt::format("Gönderilen sertifika bu slot ile eşleşmiyor (id: {})", request.slot_id));
    }
    const auto certificate_id = certificate_key_id(user.data->session, *named);
    auto signing = sign_and_log_out(*user.data, certificate_id, digest);
    if (!signing) {
        return std::move(signing.error());
    }
    if (!*signing) {
        return SignResult::failure(std::move(signing->error()));
    }
    if (!signature_matches_certificate(*named, digest, **signing)) {
        return unverified_signature();
    }
    return {SignatureData{SignatureData::CallerCertificate{common::base64_encode(**signing),
                                                           request.uuid.value_or("")}},
            {"Sertifika ile imzalama başarılı"},
            {}};
}

}  // namespace

OperationResult<SignatureData> sign_with_token(const std::vector<LoadedProvider>& providers,
                                               const SignRequest& request) {
    if (request.certificate) {
        return sign_with_named_certificate(providers, request, request.hash, *request.certificate);
    }
    return sign_for_slot(providers, request, request.hash);
}

}  // namespace corvane
