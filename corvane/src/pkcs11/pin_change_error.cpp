#include <fmt/format.h>

#include "corvane/pin_change.hpp"
#include "corvane/pin_rejection.hpp"

namespace corvane {

std::string set_pin_error_text(const pkcs11::Error& error) {
    switch (error.rv) {
        case CKR_PIN_INCORRECT:
            return "Girdiğiniz eski PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";
        case CKR_PIN_LOCKED:
            return std::string(kPinLockedText);
        case CKR_PIN_LEN_RANGE:
            return "Yeni PIN uzunluğu kartınız tarafından kabul edilmedi. Lütfen farklı bir PIN "
                   "deneyiniz.";
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_DEVICE_REMOVED:
            return "İşlem sırasında e-imza cihazı çıkarıldı. Lütfen cihazı takıp tekrar "
                   "deneyiniz.";
        default:
            return fmt::format("PIN değiştirilemedi: {}", error.text());
    }
}

}  // namespace corvane
