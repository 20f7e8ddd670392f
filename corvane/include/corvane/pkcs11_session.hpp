#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>

#include "corvane/pkcs11_call.hpp"
#include "corvane/pkcs11_module.hpp"

namespace corvane::pkcs11 {

enum class SessionAccess {
    ReadOnly,   // CKF_SERIAL_SESSION: lookups without a PIN
    ReadWrite,  // CKF_SERIAL_SESSION | CKF_RW_SESSION: sessions that log in
};

// Sole owner of one open session: C_CloseSession (result ignored) when it goes away. Keeps its
// module loaded while it lives.
class Session {
  public:
    // C_OpenSession(slot, flags, no application data, no callback).
    static Result<Session> open(std::shared_ptr<const Module> module, CK_SLOT_ID slot,
                                SessionAccess access);

    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    [[nodiscard]] CK_SESSION_HANDLE handle() const noexcept { return handle_; }
    [[nodiscard]] CK_SLOT_ID slot() const noexcept { return slot_; }
    [[nodiscard]] const Module& module() const noexcept { return *module_; }
    [[nodiscard]] CK_FUNCTION_LIST* functions() const noexcept { return module_->functions(); }

  private:
    Session(std::shared_ptr<const Module> module, CK_SLOT_ID slot,
            CK_SESSION_HANDLE handle) noexcept;
    void close() noexcept;

    std::shared_ptr<const Module> module_;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
    bool open_ = false;
};

// C_GetSessionInfo: the slot, state and flags of an open session.
Result<CK_SESSION_INFO> session_info(const Session& session);

}  // namespace corvane::pkcs11
