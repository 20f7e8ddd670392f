/*
 * Builds one log line from the nested manifest by descending through its types. The text members
 * are quoted directly, while the platform part goes through overloads of one function: those for
 * optionals write None or wrap the value in Some(...), and the innermost one picks the form by the
 * variant's active alternative.
 */
#include "update/update_info_debug.hpp"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "common/debug_text.hpp"

namespace tarnwell::update {
namespace {

using app::PlatformUpdate;
using common::debug_optional;
using common::debug_quoted;

// A PlatformUpdate would also convert to the optional of the next overload, but the exact match
// wins, so a call with an unwrapped value ends here.
std::string debug_form(const PlatformUpdate& update) {
    struct Form {
        std::string operator()(const PlatformUpdate::Installer& installer) const {
            // Doubled braces are fmt's escape for single literal ones.
            return fmt::format("Installer {{ url: {} }}", debug_quoted(installer.url));
        }
        std::string operator()(const PlatformUpdate::Notify& notify) const {
            return fmt::format("Notify {{ package: {}, info_url: {} }}",
                               debug_optional(notify.package), debug_optional(notify.info_url));
        }
        std::string operator()(const PlatformUpdate::Unsupported&) const { return "Unsupported"; }
        std::string operator()(const PlatformUpdate::Unknown&) const { return "Unknown"; }
    };
    // A new alternative in the variant needs its own operator() in Form, or this does not compile.
    return std::visit(Form{}, update.value);
}

std::string debug_form(const std::optional<PlatformUpdate>& update) {
    return update ? fmt::format("Some({})", debug_form(*update)) : "None";
}

std::string debug_form(const std::optional<app::UpdatePlatforms>& platforms) {
    if (!platforms) {
        return "None";
    }
    // The three platforms are always listed, so a manifest with only Linux shows windows and macos
    // as None.
    return fmt::format("Some(UpdatePlatforms {{ windows: {}, linux: {}, macos: {} }})",
                       debug_form(platforms->windows), debug_form(platforms->linux),
                       debug_form(platforms->macos));
}

}  // namespace

std::string update_info_debug(const app::UpdateInfo& info) {
    return fmt::format(
        "UpdateInfo {{ latest_version: {}, release_notes: {}, windows_download_url: {}, "
        "linux_download_url: {}, macos_download_url: {}, platforms: {} }}",
        debug_quoted(info.latest_version), debug_quoted(info.release_notes),
        debug_quoted(info.windows_download_url), debug_quoted(info.linux_download_url),
        debug_quoted(info.macos_download_url), debug_form(info.platforms));
}

}  // namespace tarnwell::update
