#pragma once

#include <p11-kit/pkcs11.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "corvane/pkcs11_library.hpp"

namespace corvane::pkcs11 {

// One PKCS#11 module file bound through its function table: the binding every card operation
// calls through. Held by shared pointer, so the providers of a discovery and the process-wide
// retained list can keep it loaded together; the last holder unloads the file. A module is never
// finalised from here: the only C_Finalize is the one discovery makes before C_Initialize.
class Module {
  public:
    // Loads the file and takes its function table: C_GetInterface's default interface when the
    // module exports that function and it succeeds, else C_GetFunctionList. Initialises nothing.
    // The reason on failure: the loader's text, the lookup error, or "C_GetFunctionList rv=0x…".
    static std::expected<std::shared_ptr<const Module>, std::string> open(
        const std::filesystem::path& file);

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Never null. Call entries through CORVANE_P11_CALL.
    [[nodiscard]] CK_FUNCTION_LIST* functions() const noexcept { return functions_; }
    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }
    // The module file's own exports, for steps that call an exported function directly
    // (C_GetFunctionList in the token scan and the listing).
    [[nodiscard]] const SharedLibrary& library() const noexcept { return library_; }

  private:
    Module(SharedLibrary library, CK_FUNCTION_LIST* functions, std::filesystem::path file) noexcept
        : library_(std::move(library)), functions_(functions), file_(std::move(file)) {}

    SharedLibrary library_;
    CK_FUNCTION_LIST* functions_;
    std::filesystem::path file_;
};

}  // namespace corvane::pkcs11
