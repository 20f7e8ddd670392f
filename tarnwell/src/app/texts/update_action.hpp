#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/texts/update_info.hpp"

namespace tarnwell::app {

// What the update dialog offers the user.
struct UpdateAction {
    // "Şimdi Güncelle" opens the installer address.
    struct Install {
        std::string url;
        friend bool operator==(const Install&, const Install&) = default;
    };
    // "Komutu Kopyala", and "Sayfayı Aç" when there is a page.
    struct PackageCommand {
        std::string command;
        std::optional<std::string> info_url;
        friend bool operator==(const PackageCommand&, const PackageCommand&) = default;
    };
    // Only the not-supported note.
    struct NotSupported {
        friend bool operator==(const NotSupported&, const NotSupported&) = default;
    };

    std::variant<Install, PackageCommand, NotSupported> value;

    friend bool operator==(const UpdateAction&, const UpdateAction&) = default;
};

enum class UpdatePlatform { Windows, Linux, Macos };

// The manifest members a build reads are those of the platform it was built for.
#if defined(_WIN32)
inline constexpr UpdatePlatform kRunningPlatform = UpdatePlatform::Windows;
#elif defined(__APPLE__)
inline constexpr UpdatePlatform kRunningPlatform = UpdatePlatform::Macos;
#else
inline constexpr UpdatePlatform kRunningPlatform = UpdatePlatform::Linux;
#endif

// The platform's strategy decides; without one, its download address does. Blank addresses and
// strategies the program does not know end as NotSupported rather than as an error.
UpdateAction update_action(const UpdateInfo& info, UpdatePlatform platform);

}  // namespace tarnwell::app
