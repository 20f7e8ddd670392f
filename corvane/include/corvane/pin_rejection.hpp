#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// What a card's CKR_PIN_INCORRECT reads as, wherever the result travels.
inline constexpr std::string_view kWrongPinText =
    "Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";

// What a blocked PIN reads as, whether the card refused the login or its flags told us first.
inline constexpr std::string_view kPinLockedText =
    "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız.";

// True when a card operation failed only because the card refused the PIN: the user may try again.
inline bool pin_rejected(std::span<const std::string> errors) {
    return std::ranges::find(errors, kWrongPinText) != errors.end();
}

}  // namespace corvane
