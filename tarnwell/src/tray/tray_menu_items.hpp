#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The tray menu's entries. The menu protocol numbers its items; the program speaks of them by
// their text ids.
namespace tarnwell::tray {

struct MenuItem {
    std::int32_t number;  // dbusmenu id; 0 is the menu itself
    std::string_view id;
    std::string_view label;
};

// In the order shown: all enabled, no separators, no shortcuts.
inline constexpr std::array<MenuItem, 3> kMenuItems{{
    {1, "tray_show", "Göster"},
    {2, "tray_hide", "Gizle"},
    {3, "tray_quit", "Çıkış"},
}};

inline constexpr std::int32_t kMenuRoot = 0;

// The entry with dbusmenu id `number`; none for the root and for numbers we never gave out.
std::optional<MenuItem> menu_item(std::int32_t number);

}  // namespace tarnwell::tray
