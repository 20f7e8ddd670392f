#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace corvane::pkcs11 {

// Sole owner of one dlopen handle. The loader counts handles per file, so two owners of the
// same file keep it loaded until both are gone. Releasing the handle only unloads: nothing of
// the library (C_Finalize included) is called.
class SharedLibrary {
  public:
    // dlopen(RTLD_NOW | RTLD_LOCAL): every symbol is bound at load, as the Windows loader does.
    // A name without "/" is searched the loader's way ("libpcsclite.so.1"). The loader's text on
    // failure ("…: wrong ELF class: ELFCLASS32"); "bilinmeyen hata" when it gives none.
    static std::expected<SharedLibrary, std::string> open(const std::filesystem::path& file);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The address of an exported symbol, or the loader's text ("…: undefined symbol: C_Sign").
    [[nodiscard]] std::expected<void*, std::string> symbol(const char* name) const;

    // A typed function export.
    template <class Function>
    [[nodiscard]] std::expected<Function, std::string> function(const char* name) const {
        auto address = symbol(name);
        if (!address) {
            return std::unexpected(std::move(address.error()));
        }
        return reinterpret_cast<Function>(*address);
    }

  private:
    explicit SharedLibrary(void* handle) noexcept : handle_(handle) {}

    void* handle_ = nullptr;
};

}  // namespace corvane::pkcs11
