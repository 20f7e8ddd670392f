#include "pcsc_client.hpp"

#include <fmt/format.h>

#include <utility>

namespace corvane::pcsc {
namespace {

template <class Function>
std::expected<Function, std::string> bound(const pkcs11::SharedLibrary& library, const char* name) {
    auto function = library.function<Function>(name);
    if (!function) {
        return std::unexpected(fmt::format("PCSC kütüphanesinde {} bulunamadı: {}", name, function.error()));
    }
    return *function;
}

}  // namespace

std::expected<Client, std::string> Client::load(const std::filesystem::path& file) {
    auto library = pkcs11::SharedLibrary::open(file);
    if (!library) {
        return std::unexpected(fmt::format("PCSC kütüphanesi bulunamadı ({}).", library.error()));
    }
    auto establish = bound<Establish>(*library, "SCardEstablishContext");
    auto release = bound<Release>(*library, "SCardReleaseContext");
    auto list = bound<ListReaders>(*library, "SCardListReaders");
    auto status = bound<GetStatusChange>(*library, "SCardGetStatusChange");
    if (!establish || !release || !list || !status) {
        return std::unexpected(!establish ? establish.error()
                               : !release ? release.error()
                               : !list    ? list.error()
                                          : status.error());
    }
    return Client(std::move(*library), *establish, *release, *list, *status);
}

Client::Context::Context(Context&& other) noexcept
    : client_(other.client_), handle_(std::exchange(other.handle_, 0)) {}

Client::Context::~Context() {
    if (handle_ != 0) {
        client_->release_(handle_);
    }
}

std::expected<Client::Context, LONG> Client::establish() const {
    SCARDCONTEXT handle = 0;
    const LONG rv = establish_(SCARD_SCOPE_USER, nullptr, nullptr, &handle);
    if (rv != SCARD_S_SUCCESS) {
        return std::unexpected(rv);
    }
    return Context(*this, handle);
}

std::expected<std::vector<std::string>, LONG> Client::readers(const Context& context) const {
    // A reader added between the two calls makes the list longer than the room asked for.
    LONG rv = SCARD_E_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 3 && rv == SCARD_E_INSUFFICIENT_BUFFER; ++attempt) {
        DWORD size = 0;
        rv = list_(context.handle(), nullptr, nullptr, &size);
        if (rv == SCARD_E_NO_READERS_AVAILABLE) {
            return std::vector<std::string>{};
        }
        if (rv != SCARD_S_SUCCESS) {
            return std::unexpected(rv);
        }
        std::string names(size, '\0');
        rv = list_(context.handle(), nullptr, names.data(), &size);
        if (rv == SCARD_E_NO_READERS_AVAILABLE) {
            return std::vector<std::string>{};
        }
        if (rv == SCARD_S_SUCCESS) {
            // A list of zero-terminated names that ends with an empty one.
            std::vector<std::string> readers;
            for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
                const std::size_t end = names.find('\0', at);
                readers.push_back(names.substr(at, end - at));
                at = end + 1;
            }
            return readers;
        }
    }
    return std::unexpected(rv);
}

std::optional<std::vector<Client::ReaderMark>> Client::reader_marks() const {
    auto context = establish();
    if (!context) {
        return std::nullopt;
    }
    auto names = readers(*context);
    if (!names) {
        return std::nullopt;
    }
    std::vector<SCARD_READERSTATE> states;
    for (const auto& name : *names) {
        states.push_back({.szReader = name.c_str(),
                          .pvUserData = nullptr,
                          .dwCurrentState = SCARD_STATE_UNAWARE,
                          .dwEventState = 0,
                          .cbAtr = 0,
                          .rgbAtr = {}});
    }
    std::vector<ReaderMark> marks;
    if (!states.empty()) {
        const LONG rv = wait_for_change(*context, std::chrono::milliseconds(0), states);
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        constexpr DWORD kEventCount = 0xFFFF0000;
        marks.push_back({(*names)[i], states[i].dwEventState & (kEventCount | SCARD_STATE_PRESENT)});
    }
    return marks;
}

LONG Client::wait_for_change(const Context& context, std::chrono::milliseconds timeout,
                             std::vector<SCARD_READERSTATE>& states) const {
    return status_(context.handle(), static_cast<DWORD>(timeout.count()), states.data(),
                   static_cast<DWORD>(states.size()));
}

}  // namespace corvane::pcsc
