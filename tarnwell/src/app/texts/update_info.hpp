#pragma once

#include <optional>
#include <string>
#include <variant>

// The update manifest as the update check receives it and hands it to the window. Member names
// follow the manifest's JSON keys.
namespace tarnwell::app {

// How one platform is to be updated, selected by the manifest's "strategy" member.
struct PlatformUpdate {
    // "installer": download and run the installer.
    struct Installer {
        std::string url;
        friend bool operator==(const Installer&, const Installer&) = default;
    };
    // "notify": the package manager updates the program; the window only tells how.
    struct Notify {
        std::optional<std::string> package;
        std::optional<std::string> info_url;
        friend bool operator==(const Notify&, const Notify&) = default;
    };
    // "unsupported": no automatic update on this platform.
    struct Unsupported {
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    // Any other strategy text, so a newer server cannot break an older program.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    std::variant<Installer, Notify, Unsupported, Unknown> value;

    friend bool operator==(const PlatformUpdate&, const PlatformUpdate&) = default;
};

struct UpdatePlatforms {
    std::optional<PlatformUpdate> windows;
    std::optional<PlatformUpdate> linux;
    std::optional<PlatformUpdate> macos;

    friend bool operator==(const UpdatePlatforms&, const UpdatePlatforms&) = default;
};

struct UpdateInfo {
    std::string latest_version;  // Semantic Versioning text without a leading "v"
    std::string release_notes;
    std::string windows_download_url;
    std::string linux_download_url;
    std::string macos_download_url;
    std::optional<UpdatePlatforms> platforms;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

}  // namespace tarnwell::app
