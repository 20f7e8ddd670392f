#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/message_queue.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/value_channel.hpp"

// The UI bridge: what joins the signing service, on its own threads, and the window, on
// the main thread. The window publishes the PIN and the slot of a waiting signing request; the
// service reports each outcome back and says when a request starts waiting. Socket-free: the
// service's wait is in ui_bridge_wait.hpp.
namespace corvane {

// The outcome of a window-assisted signing as the window shows it.
struct SignStatus {
    enum class Kind { Success, Error };
    Kind kind;
    std::string text;

    static SignStatus success(std::string text) { return {Kind::Success, std::move(text)}; }
    static SignStatus error(std::string text) { return {Kind::Error, std::move(text)}; }

    friend bool operator==(const SignStatus&, const SignStatus&) = default;
};

// A page's signing request has started waiting for the window's PIN and slot, so the window can
// come forward with its PIN dialog. One per waiting request.
struct SigningWaitStarted {
    std::optional<std::string> origin;  // the page's Origin header; none for a local program

    friend bool operator==(const SigningWaitStarted&, const SigningWaitStarted&) = default;
};

// A page from an origin that is neither approved nor refused yet wants to connect; the window asks
// the user. `answer` may be called from any thread, once; an unanswered question ends when the
// service stops waiting for it, as a refusal that is not remembered.
struct OriginConsentQuestion {
    std::string origin;
    std::function<void(bool allowed)> answer;
};

using SignStatusSender = MessageSender<SignStatus>;
using SignStatusReceiver = MessageReceiver<SignStatus>;
using SigningWaitSender = MessageSender<SigningWaitStarted>;
using SigningWaitReceiver = MessageReceiver<SigningWaitStarted>;
using ConsentSender = MessageSender<OriginConsentQuestion>;
using ConsentReceiver = MessageReceiver<OriginConsentQuestion>;

// What the window keeps. It stores the PIN and then the slot id when the user confirms, takes
// statuses, wait notices and consent questions once per frame without blocking, and stores none
// into both channels each time it takes a status. Dropping these ends the service's waits (as
// time-outs) and refuses every later question.
struct UiBridgeWindowEnds {
    ValuePublisher pin;
    ValuePublisher slot;
    SignStatusReceiver status;
    SigningWaitReceiver waits;
    ConsentReceiver consent;
};

// What the service gets; every connection copies it. Without a status sender the service tells
// the window nothing; without a wait sender nobody hears that a request waits; without a consent
// sender nobody can approve a new origin, so it is refused.
struct UiBridgeServiceEnds {
    ValueReader pin;
    ValueReader slot;
    std::optional<SignStatusSender> status;
    std::optional<SigningWaitSender> waits;
    std::optional<ConsentSender> consent;
};

struct UiBridge {
    UiBridgeWindowEnds window;
    UiBridgeServiceEnds service;
};

// All the channels of one run, both values absent. `wake_window`, when given, is called on the
// service's thread after every status, wait notice and consent question, e.g. to wake a hidden
// window's loop.
UiBridge make_ui_bridge(std::function<void()> wake_window = {});

// The status for a finished signing: Success with the first message (or "İmzalama Başarılı") when
// there is data, else Error with the first error (or "İmzalama Başarısız").
SignStatus sign_status_after_signing(bool has_data, std::span<const std::string> messages,
                                     std::span<const std::string> errors);

// One message that follows a window-assisted wait; the lists below give their fixed order.
struct ToWindow {
    SignStatus status;  // sent when the connection has a status sender
    friend bool operator==(const ToWindow&, const ToWindow&) = default;
};
struct ToPageSigningReply {  // the signing success or failure reply for the result
    friend bool operator==(const ToPageSigningReply&, const ToPageSigningReply&) = default;
};
struct ToPageTimeoutReply {  // {"error":"PIN veya Slot ID alınamadı (timeout)"}
    friend bool operator==(const ToPageTimeoutReply&, const ToPageTimeoutReply&) = default;
};
using AfterWaitMessage = std::variant<ToWindow, ToPageSigningReply, ToPageTimeoutReply>;

// After a signing the window hears first and the page second.
std::vector<AfterWaitMessage> messages_after_signing(bool has_data,
                                                     std::span<const std::string> messages,
                                                     std::span<const std::string> errors);
std::vector<AfterWaitMessage> messages_after_signing(const OperationResult<SignatureData>& result);
// JSON null data counts as none, as in the page's reply.
std::vector<AfterWaitMessage> messages_after_signing(
    const OperationResult<boost::json::value>& result);

// After a time-out (a wait whose window side has gone included) the page hears first and the
// window second; the card is not touched.
std::vector<AfterWaitMessage> messages_after_timeout();

}  // namespace corvane
