#pragma once

#include <span>
#include <string_view>

#include "corvane/operation_result.hpp"
#include "corvane/pkcs11_call.hpp"
#include "corvane/pkcs11_login.hpp"
#include "corvane/pkcs11_session.hpp"
#include "corvane/provider_discovery.hpp"
#include "corvane/sign_request.hpp"

namespace corvane {

// A read/write session on the requested slot with the user logged in. The login is declared
// after the session, so it logs out before the session closes, on every path.
struct UserSession {
    LoadedProvider provider;
    pkcs11::Session session;
    pkcs11::Login login;
};

// find_slot_provider, C_GetTokenInfo, C_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION) and
// C_Login(CKU_USER) with the PIN's bytes exactly as given. The token's flags and PIN bounds may
// refuse the login before it is tried (login_refusal, for a PIN from `source`); a refused login
// is told in the user's words (login_failure_texts). Either comes after the lookup's message.
OperationResult<UserSession> open_user_session(std::span<const LoadedProvider> providers,
                                               std::string_view slot_id, std::string_view pin,
                                               PinSource source);

// What the user reads when C_Login fails: a wrong PIN and a blocked PIN have their own texts;
// anything else gets a general error and the failing call as a message for support.
OperationResult<> login_failure_texts(const pkcs11::Error& error);

}  // namespace corvane
