/*
 * Chooses what the user is offered for an update from the manifest and the platform. A strategy
 * for the platform takes precedence; the plain download address is consulted only when there is
 * none. Both address routes share the same blank check.
 */
#include "app/texts/update_action.hpp"

#include <algorithm>
#include <string_view>

#include "common/brand.hpp"
#include "common/white_space.hpp"

namespace tarnwell::app {
namespace {

const std::optional<PlatformUpdate>& strategy_of(const UpdateInfo& info, UpdatePlatform platform) {
    // Static because the function returns a reference, which must stay valid after the call.
    static const std::optional<PlatformUpdate> kNoStrategy;
    if (!info.platforms) {
        return kNoStrategy;
    }
    switch (platform) {
        case UpdatePlatform::Windows:
            return info.platforms->windows;
        case UpdatePlatform::Macos:
            return info.platforms->macos;
        // Linux leaves the switch for the return below it, which also gives every path a value.
        case UpdatePlatform::Linux:
            break;
    }
    return info.platforms->linux;
}

const std::string& download_url_of(const UpdateInfo& info, UpdatePlatform platform) {
    switch (platform) {
        case UpdatePlatform::Windows:
            return info.windows_download_url;
        case UpdatePlatform::Macos:
            return info.macos_download_url;
        case UpdatePlatform::Linux:
            break;
    }
    return info.linux_download_url;
}

UpdateAction install_or_not(std::string_view url) {
    const std::string_view address = common::trim_white_space(url);
    if (address.empty()) {
        return {UpdateAction::NotSupported{}};
    }
    return {UpdateAction::Install{std::string(address)}};
}

// A Debian package name: lower-case letters, digits and + - . , at least two, a letter or digit
// first. The name ends up in a command the user runs with sudo, so nothing else may pass.
bool is_package_name(std::string_view name) {
    // The flag bars punctuation from the first place: "-y" fails, "foo-bar" passes, and "a" fails
    // on its length.
    const auto allowed = [](char c, bool first) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               (!first && (c == '+' || c == '-' || c == '.'));
    };
    if (name.size() < 2 || !allowed(name.front(), true)) {
        return false;
    }
    return std::ranges::all_of(name, [&](char c) { return allowed(c, false); });
}

// A name that is absent, blank or malformed is replaced by the program's own package name, so
// there is a complete command in every case.
UpdateAction package_command(const PlatformUpdate::Notify& notify) {
    std::string_view package =
        notify.package ? common::trim_white_space(*notify.package) : std::string_view{};
    if (!is_package_name(package)) {
        package = common::BRAND_SLUG_LOWER;
    }
    // The page address goes out as the server wrote it.
    return {UpdateAction::PackageCommand{
        "sudo apt update && sudo apt install --only-upgrade " + std::string(package),
        notify.info_url}};
}

}  // namespace

UpdateAction update_action(const UpdateInfo& info, UpdatePlatform platform) {
    const std::optional<PlatformUpdate>& strategy = strategy_of(info, platform);
    // Absence alone falls back to the download address; an unsupported or unknown strategy does
    // not.
    if (!strategy) {
        return install_or_not(download_url_of(info, platform));
    }
    if (const auto* installer = std::get_if<PlatformUpdate::Installer>(&strategy->value)) {
        return install_or_not(installer->url);
    }
    if (const auto* notify = std::get_if<PlatformUpdate::Notify>(&strategy->value)) {
        return package_command(*notify);
    }
    // Unsupported and Unknown strategies both end here.
    return {UpdateAction::NotSupported{}};
}

}  // namespace tarnwell::app
