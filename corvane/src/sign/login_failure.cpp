#include <fmt/format.h>

#include "corvane/pin_rejection.hpp"
#include "corvane/user_session.hpp"

namespace corvane {

OperationResult<> login_failure_texts(const pkcs11::Error& error) {
    // The card keeps its own retry counter; we only say what it answered.
    switch (error.rv) {
        case CKR_PIN_INCORRECT:
            return OperationResult<>::failure(std::string(kWrongPinText));
        case CKR_PIN_LOCKED:
            return OperationResult<>::failure(std::string(kPinLockedText));
        default:
            return {{fmt::format("Oturum açma detaylı hatası: {}", error.text())},
                    {"Oturum açma sırasında cihaz kaynaklı bir hata oluştu. Lütfen e-imzanızı "
                     "kontrol ediniz."}};
    }
}

}  // namespace corvane
