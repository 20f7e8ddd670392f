#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/ui_bridge.hpp"

// The decisions of the PIN change page that need no card and no toolkit.
namespace tarnwell::app {

// Shown when no card was found and when "Değiştir" is clicked with no card chosen.
inline constexpr std::string_view kInsertCardText = "Lütfen bir e-imza cihazı takın.";

// Why "Pin Değiştir" stops before asking the worker, or none. The fields are compared exactly as
// typed, so three empty fields count as an unchanged PIN.
std::optional<std::string> pin_change_refusal(std::string_view old_pin, std::string_view new_pin,
                                              std::string_view new_pin_confirm);

// The owner selector's header: the owner label of the chosen card, "Seçiniz" when none matches.
std::string owner_selector_text(std::span<const corvane::TokenSlotInfo> targets,
                                const std::optional<std::string>& choice);

// What the result window shows after the worker answered a ChangePin: success only without
// errors, else every error on its own line. The worker's messages are not shown.
corvane::SignStatus pin_change_outcome(const corvane::OperationResult<>& outcome);

}  // namespace tarnwell::app
