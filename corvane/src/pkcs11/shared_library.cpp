#include <dlfcn.h>

#include <utility>

#include "corvane/pkcs11_library.hpp"

namespace corvane::pkcs11 {
namespace {

std::string last_loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string("bilinmeyen hata");
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::filesystem::path& file) {
    ::dlerror();  // a stale text from an earlier call must not be taken for ours
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return std::unexpected(last_loader_error());
    }
    return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    // dlerror tells a missing symbol; a null address is no use to a caller that wants to call it.
    if (const char* text = ::dlerror(); text != nullptr) {
        return std::unexpected(std::string(text));
    }
    if (address == nullptr) {
        return std::unexpected(std::string(name) + ": adres boş");
    }
    return address;
}

}  // namespace corvane::pkcs11
