#pragma once

#include <p11-kit/pkcs11.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// The one way this code base calls into a PKCS#11 module: every call names its function, and a
// result other than CKR_OK comes back as a value that carries that name and the CK_RV.
namespace corvane::pkcs11 {

// "A0": upper-case hexadecimal without leading zeros, the form of the texts' "rv=0x{}".
std::string rv_hex(CK_RV rv);
// "000000A0": eight digits at least, for texts that want a fixed width.
std::string rv_hex8(CK_RV rv);

// Which part of a two-step call failed: the length (or count) query or the fetch of the values.
enum class CallStep { Single, Length, Values };

struct Error {
    std::string_view function;  // "C_Sign"; always a string literal
    CK_RV rv = CKR_OK;
    bool missing = false;  // the module's function table has no entry for `function`
    CallStep step = CallStep::Single;

    // "C_Sign rv=0xA0", or "C_Sign fonksiyonu yok" for a missing entry: the failing function and
    // its return value where a text asks for them.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Takes note of a module's answer that says it must be started again (it is not initialised, or
// reports a fault of its own): the worker's kept modules are then discovered again.
void note_module_answer(CK_RV rv) noexcept;
// Whether such an answer came since the last call, which forgets it.
bool take_module_fault() noexcept;

// Calls `entry` (an entry of a module's function table) with `args`. A null entry fails with
// `missing` set and rv CKR_FUNCTION_NOT_SUPPORTED, without calling anything.
template <class... Params, class... Args>
Result<void> checked_call(std::string_view function, CK_RV (*entry)(Params...),
                          Args&&... args) noexcept {
    if (entry == nullptr) {
        return std::unexpected(Error{function, CKR_FUNCTION_NOT_SUPPORTED, true});
    }
    const CK_RV rv = entry(std::forward<Args>(args)...);
    if (rv != CKR_OK) {
        note_module_answer(rv);
        return std::unexpected(Error{function, rv});
    }
    return {};
}

}  // namespace corvane::pkcs11

// CORVANE_P11_CALL(module.functions(), C_Sign, session, data, size, out, &out_size): the name
// in the error is the entry's own, so the two cannot drift apart.
#define CORVANE_P11_CALL(functions, name, ...) \
    ::corvane::pkcs11::checked_call(#name, (functions)->name __VA_OPT__(, ) __VA_ARGS__)
