#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/secret.hpp"
#include "corvane/card_records.hpp"
#include "corvane/message_queue.hpp"
#include "corvane/operation_result.hpp"

// The UI bridge: what joins the signing service, on its own threads, and the window, on the main
// thread. Every page request that waits for the window becomes a prompt of its own; the window
// answers that prompt and nothing else, and the service tells the window how each one went.
// Socket-free: the service's wait is in ui_bridge_wait.hpp.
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

// Unique within a run; says which prompt an update is about.
using PromptId = std::uint64_t;

// What the user gives in a prompt's dialog: the certificate to sign with, its card and the PIN.
struct PinAnswer {
    std::string slot_id;
    common::Secret pin;
    // Base64 DER, as the certificate records carry it; none leaves the choice to the card's
    // preferred certificate.
    std::optional<std::string> certificate = std::nullopt;
};

namespace detail {
struct PromptState;
}

// The window's hold on one waiting request. Move-only; safe from any thread. Dropping it before
// the request has ended tells the service that no answer will ever come.
class PromptAnswers {
  public:
    explicit PromptAnswers(std::shared_ptr<detail::PromptState> state);
    ~PromptAnswers();
    PromptAnswers(PromptAnswers&& other) noexcept = default;
    PromptAnswers& operator=(PromptAnswers&& other) noexcept;
    PromptAnswers(const PromptAnswers&) = delete;
    PromptAnswers& operator=(const PromptAnswers&) = delete;

    // One attempt for this request only. An attempt while the previous one is still being tried
    // replaces it if it was not taken yet.
    void answer(PinAnswer answer);
    // The user refuses this request; later answers are ignored.
    void refuse();

  private:
    void abandon() noexcept;

    std::shared_ptr<detail::PromptState> state_;
};

// A page's signing request waiting for the user: what the dialog shows, and the way to answer it.
struct SigningPrompt {
    PromptId id = 0;
    std::optional<std::string> origin;  // the page's Origin header; none for a local program
    std::string hash_fingerprint;       // the hash's first 16 hex digits in groups of four
    PromptAnswers answers;
};

// What the service tells the window about one prompt.
struct PromptUpdate {
    // The card refused the PIN: the dialog stays, the request keeps waiting for another attempt.
    struct PinRejected {
        std::string text;  // the card's answer as the user reads it
        friend bool operator==(const PinRejected&, const PinRejected&) = default;
    };
    PromptId id = 0;
    // A status ends the request: signed, failed, refused or timed out.
    std::variant<PinRejected, SignStatus> what;

    friend bool operator==(const PromptUpdate&, const PromptUpdate&) = default;
};

// A page from an origin that is neither approved nor refused yet wants to connect; the window asks
// the user. `answer` may be called from any thread, once; an unanswered question ends when the
// service stops waiting for it.
struct OriginConsentQuestion {
    std::string origin;
    std::function<void(bool allowed)> answer;
};

using PromptSender = MessageSender<SigningPrompt>;
using PromptReceiver = MessageReceiver<SigningPrompt>;
using PromptUpdateSender = MessageSender<PromptUpdate>;
using PromptUpdateReceiver = MessageReceiver<PromptUpdate>;
using ConsentSender = MessageSender<OriginConsentQuestion>;
using ConsentReceiver = MessageReceiver<OriginConsentQuestion>;

// What the window keeps and drains once per frame without blocking. Dropping the prompt receiver
// ends every waiting request (as a time-out); dropping the consent receiver refuses every later
// question.
struct UiBridgeWindowEnds {
    PromptReceiver prompts;
    PromptUpdateReceiver updates;
    ConsentReceiver consent;
};

// What the service gets; every connection copies it. Without a prompt sender no request can be
// answered in a window, so a window-assisted request times out at once; without an update sender
// the window hears no outcomes; without a consent sender nobody can approve a new origin.
struct UiBridgeServiceEnds {
    std::optional<PromptSender> prompts;
    std::optional<PromptUpdateSender> updates;
    std::optional<ConsentSender> consent;
};

struct UiBridge {
    UiBridgeWindowEnds window;
    UiBridgeServiceEnds service;
};

// All the channels of one run. `wake_window`, when given, is called on the service's thread after
// every prompt, update and consent question, e.g. to wake a hidden window's loop.
UiBridge make_ui_bridge(std::function<void()> wake_window = {});

// "1a2b 3c4d 5e6f 7081": what the dialog shows so the user can match it with the page.
std::string hash_fingerprint(std::span<const std::uint8_t> hash);

// The status for a finished signing: Success with the first message (or "İmzalama Başarılı") when
// there is data, else Error with the first error (or "İmzalama Başarısız").
SignStatus sign_status_after_signing(bool has_data, std::span<const std::string> messages,
                                     std::span<const std::string> errors);

// One message that follows a window-assisted wait; the lists below give their fixed order.
struct ToWindow {
    SignStatus status;  // sent when the connection has an update sender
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

// After the user refused the request in its dialog: the page hears at once, with the reply it
// would have had when nobody answered; the window already knows.
std::vector<AfterWaitMessage> messages_after_refusal();

}  // namespace corvane
