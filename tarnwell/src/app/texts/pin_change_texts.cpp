/*
 * Compares typed PINs and turns card records and worker results into texts for the user, keeping
 * no state of its own.
 */
#include "app/texts/pin_change_texts.hpp"

#include <algorithm>
#include <cstddef>

#include "app/texts/owner_label.hpp"

namespace tarnwell::app {

std::optional<std::string> pin_change_refusal(std::string_view old_pin, std::string_view new_pin,
                                              std::string_view new_pin_confirm) {
    // Checked first, so a mistyped confirmation is reported even when the new PIN also equals the
    // old one.
    if (new_pin != new_pin_confirm) {
        return "Yeni PIN ve Onayı eşleşmiyor!";
    }
    if (old_pin == new_pin) {
        return "Yeni PIN, eski PIN ile aynı olamaz.";
    }
    return std::nullopt;
}

std::string owner_selector_text(std::span<const corvane::TokenSlotInfo> targets,
                                const std::optional<std::string>& choice) {
    if (choice) {
        const auto chosen = std::ranges::find(targets, *choice, &corvane::TokenSlotInfo::slot_id);
        if (chosen != targets.end()) {
            return owner_label(*chosen);
        }
    }
    return "Seçiniz";
}

corvane::SignStatus pin_change_outcome(const corvane::OperationResult<>& outcome) {
    if (outcome.errors.empty()) {
        return corvane::SignStatus::success("PIN başarıyla değiştirildi.");
    }
    // The empty list has returned above, so front() exists. Starting with it puts line breaks only
    // between errors: two errors give one break.
    std::string text = outcome.errors.front();
    for (std::size_t i = 1; i < outcome.errors.size(); ++i) {
        text += '\n';
        text += outcome.errors[i];
    }
    return corvane::SignStatus::error(std::move(text));
}

}  // namespace tarnwell::app
