#include "corvane/login_guard.hpp"

#include "corvane/pin_rejection.hpp"
#include "corvane/signing_input_bounds.hpp"

namespace corvane {

std::optional<std::string> login_refusal(const CK_TOKEN_INFO& token, std::string_view pin,
                                         PinSource source) {
    if ((token.flags & CKF_USER_PIN_LOCKED) != 0) {
        return std::string(kPinLockedText);
    }
    if ((token.flags & CKF_USER_PIN_FINAL_TRY) != 0 && source == PinSource::Page) {
        return "Kartınızda son PIN deneme hakkı kaldı; güvenliğiniz için PIN'i imza aracının "
               "penceresinden girin.";
    }
    return pin_refusal(pin, pin_length_range(token));
}

}  // namespace corvane
