#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/card_access.hpp"
#include "app/texts/update_info.hpp"
#include "corvane/card_records.hpp"
#include "corvane/message_queue.hpp"
#include "corvane/origin_decisions.hpp"
#include "corvane/ui_bridge.hpp"
#include "journal/signing_journal.hpp"

// Everything the window shows, in one record drawn anew every frame. Touched on the main thread
// only; the channels in it are its links to other threads.
namespace tarnwell::app {

using UpdateReceiver = corvane::MessageReceiver<UpdateInfo>;

enum class Page { Home = 0, Certificates = 1, PinChange = 2, SigningHistory = 3, ApprovedSites = 4 };

struct AppState {
    // A new window's state: the window's ends of the UI bridge, the update channel's receiver
    // (none while no update check runs) and the card access for refreshes; no lists yet.
    AppState(corvane::UiBridgeWindowEnds bridge, std::optional<UpdateReceiver> updates,
             WindowCardAccess card_access);

    // From the signing service (through the UI bridge) and the update check.
    corvane::SignStatusReceiver status_rx;
    std::optional<corvane::SignStatus> result;
    std::optional<UpdateReceiver> update_rx;
    // Texts for the user found while starting (shown one at a time until dismissed).
    std::vector<std::string> notices;
    corvane::SigningWaitReceiver waits_rx;
    corvane::ConsentReceiver consent_rx;

    // Typed texts.
    std::string pin;
    std::string old_pin;
    std::string new_pin;
    std::string new_pin_confirm;

    std::vector<corvane::TokenSlotInfo> pin_change_targets;
    std::vector<corvane::CertificateInfo> certificates;
    std::vector<corvane::TokenSlotInfo> tokens;
    std::optional<std::string> pin_change_choice;
    std::optional<UpdateInfo> update_info;

    // The answers to a waiting signing request.
    corvane::ValuePublisher pin_sender;
    corvane::ValuePublisher slot_sender;

    // The page that asked for the signing the PIN dialog answers (none: a local program).
    std::optional<std::string> signing_origin;
    // The origin question on screen, answered by the consent dialog.
    std::optional<corvane::OriginConsentQuestion> consent;

    std::size_t selected_certificate = 0;
    bool show_pin_dialog = false;
    bool owner_list_open = false;
    bool certificate_list_open = false;  // the certificate choice of the signing PIN dialog
    bool show_result = false;
    bool show_no_card = false;
    bool dark = false;
    bool show_pin_change_confirm = false;
    bool pin_visible = false;
    bool old_pin_visible = false;
    bool new_pin_visible = false;
    bool confirm_visible = false;
    bool show_update = false;
    bool hide_requested = false;
    bool show_requested = false;
    // Set when the PIN dialog has just opened: its field takes the keyboard focus once.
    bool focus_pin_field = false;
    Page page = Page::Home;

    WindowCardAccess card;
    std::shared_ptr<journal::SigningJournal> journal;  // none: the page says there is no journal
    std::shared_ptr<corvane::OriginDecisions> origin_decisions;  // none: nothing to list
};

// The state of a new window with the start-up lists; the no-card warning is open when there is no
// certificate.
AppState make_app_state(std::vector<corvane::CertificateInfo> certificates,
                        std::vector<corvane::TokenSlotInfo> tokens,
                        corvane::UiBridgeWindowEnds bridge, std::optional<UpdateReceiver> updates,
                        WindowCardAccess card);

}  // namespace tarnwell::app
