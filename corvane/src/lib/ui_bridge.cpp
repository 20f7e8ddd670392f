/*
 * Joins the window and the service through two value channels and three message queues, giving
 * each side only its own ends. PIN and slot values travel from window to service; statuses, wait
 * notices and consent questions travel back. The other functions turn a signing result or a
 * time-out into the messages to send next, for the window and the page.
 */
#include "corvane/ui_bridge.hpp"

#include <utility>

namespace corvane {

UiBridge make_ui_bridge(std::function<void()> wake_window) {
    ValueChannel pin = make_value_channel();
    ValueChannel slot = make_value_channel();
    MessageQueue<SignStatus> status = make_message_queue<SignStatus>(wake_window);
    MessageQueue<SigningWaitStarted> waits = make_message_queue<SigningWaitStarted>(wake_window);
    // The first two queues take copies of `wake_window`, so only this last use may move it; moved
    // earlier, it could reach a later queue empty.
    MessageQueue<OriginConsentQuestion> consent =
        make_message_queue<OriginConsentQuestion>(std::move(wake_window));
    return {
        .window = {std::move(pin.publisher), std::move(slot.publisher), std::move(status.receiver),
                   std::move(waits.receiver), std::move(consent.receiver)},
        .service = {std::move(pin.reader), std::move(slot.reader), std::move(status.sender),
                    std::move(waits.sender), std::move(consent.sender)},
    };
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

}  // namespace corvane
