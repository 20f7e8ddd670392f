#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// What a card's CKR_PIN_INCORRECT reads as, wherever the result travels.
inline constexpr std::string_view kWrongPinText =
    "Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";

// True when a card operation failed only because the card refused the PIN: the user may try again.
inline bool pin_rejected(std::span<const std::string> errors) {
    return std::ranges::find(errors, kWrongPinText) != errors.end();
}

}  // namespace corvane
