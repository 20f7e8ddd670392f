#include "corvane/ui_bridge.hpp"

#include <algorithm>
#include <utility>

#include "common/hex.hpp"

namespace corvane {

UiBridge make_ui_bridge(std::function<void()> wake_window) {
    MessageQueue<SigningPrompt> prompts = make_message_queue<SigningPrompt>(wake_window);
    MessageQueue<PromptUpdate> updates = make_message_queue<PromptUpdate>(wake_window);
    MessageQueue<OriginConsentQuestion> consent =
        make_message_queue<OriginConsentQuestion>(std::move(wake_window));
    return {
        .window = {std::move(prompts.receiver), std::move(updates.receiver),
                   std::move(consent.receiver)},
        .service = {std::move(prompts.sender), std::move(updates.sender), std::move(consent.sender)},
    };
}

std::string hash_fingerprint(std::span<const std::uint8_t> hash) {
    const std::string digits = common::hex_encode(hash.first(std::min<std::size_t>(hash.size(), 8)));
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            grouped += ' ';
        }
        grouped += digits[i];
    }
    return grouped;
}

SignStatus sign_status_after_signing(bool has_data, std::span<const std::string> messages,
                                     std::span<const std::string> errors) {
    // Data alone decides: errors that arrive together with data are not shown, and only the first
    // text of the chosen list is used.
    if (has_data) {
        return SignStatus::success(messages.empty() ? "İmzalama Başarılı" : messages.front());
    }
    return SignStatus::error(errors.empty() ? "İmzalama Başarısız" : errors.front());
}

std::vector<AfterWaitMessage> messages_after_signing(bool has_data,
                                                     std::span<const std::string> messages,
                                                     std::span<const std::string> errors) {
    return {ToWindow{sign_status_after_signing(has_data, messages, errors)}, ToPageSigningReply{}};
}

std::vector<AfterWaitMessage> messages_after_signing(const OperationResult<SignatureData>& result) {
    return messages_after_signing(result.data.has_value(), result.messages, result.errors);
}

std::vector<AfterWaitMessage> messages_after_signing(
    const OperationResult<boost::json::value>& result) {
    // A JSON null counts as no data, as it does in signing_reply, so window and page agree that
    // the signing failed.
    const bool has_data = result.data.has_value() && !result.data->is_null();
    return messages_after_signing(has_data, result.messages, result.errors);
}

std::vector<AfterWaitMessage> messages_after_timeout() {
    return {ToPageTimeoutReply{}, ToWindow{SignStatus::error("Süre doldu, PIN girilmedi.")}};
}

std::vector<AfterWaitMessage> messages_after_refusal() {
    return {ToPageTimeoutReply{}, ToWindow{SignStatus::error("İmza isteği reddedildi.")}};
}

}  // namespace corvane
