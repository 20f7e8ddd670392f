/*
 * Loads the PC/SC library at run time, looks up SCardEstablishContext in it and opens one context,
 * to learn whether the smart card service can be reached. The header supplies just types and
 * constants here, since the function names appear only inside decltype. Success carries no value;
 * a failure carries a text for the user and, once the service has been asked, its return code.
 */
#include <fmt/format.h>
#include <winscard.h>

#include "corvane/provider_discovery.hpp"

namespace corvane {
namespace {

using EstablishContext = decltype(&SCardEstablishContext);
using ReleaseContext = decltype(&SCardReleaseContext);

ServiceFailure failure(std::string text, std::optional<std::uint32_t> code = std::nullopt) {
    return {std::move(text), code};
}

}  // namespace

std::expected<void, ServiceFailure> check_smart_card_service(
    const std::filesystem::path& pcsc_library) {
    // Released on every path when it goes out of scope.
    auto library = pkcs11::SharedLibrary::open(pcsc_library);
    if (!library) {
        return std::unexpected(failure(fmt::format(
            "PCSC kütüphanesi bulunamadı ({}). Akıllı kart desteği için pcscd kurulu olmalı.",
            library.error())));
    }
    auto establish = library->function<EstablishContext>("SCardEstablishContext");
    if (!establish) {
        return std::unexpected(failure(fmt::format(
            "PCSC kütüphanesinde SCardEstablishContext bulunamadı: {}", establish.error())));
    }
    SCARDCONTEXT context = 0;
    const LONG rv = (*establish)(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    // Narrowed to 32 unsigned bits so that a code prints as eight hex digits without a sign, as
    // SCARD_E_NO_SERVICE does with 0x8010001D.
    const auto code = static_cast<std::uint32_t>(rv);
    switch (rv) {
        case SCARD_S_SUCCESS:
            // A release function that cannot be found does not change the verdict, because the
            // service has already answered.
            if (auto release = library->function<ReleaseContext>("SCardReleaseContext")) {
                (*release)(context);
            }
            return {};
        // Having no reader still passes: the check asks about the service, not the hardware.
        case SCARD_E_NO_READERS_AVAILABLE:
            return {};
        case SCARD_E_NO_SERVICE:
            return std::unexpected(failure("Akıllı kart servisi çalışmıyor.", code));
        case SCARD_E_SERVICE_STOPPED:
            return std::unexpected(failure("Akıllı kart servisi durdurulmuş.", code));
        case SCARD_W_SECURITY_VIOLATION:
            return std::unexpected(
                failure("Akıllı kart servisine erişim yetkisi reddedildi.", code));
        default:
            return std::unexpected(failure(
                fmt::format("Akıllı kart servisine bağlanılamadı (PCSC kodu 0x{:08X}).", code),
                code));
    }
}

}  // namespace corvane
