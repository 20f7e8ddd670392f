#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tray/tray.hpp"
#include "tray/tray_icon_pixmaps.hpp"

namespace tarnwell::tray {

// What the item and its menu show, and whom they tell about clicks. Fixed once the item is on
// the bus; read by the tray thread only.
struct ItemContent {
    std::string id;
    std::string title;
    std::string tooltip;
    std::vector<IconPixmap> pixmaps;
    TrayMenuHandler on_menu;

    // Hands `id` to `on_menu`; what it throws is logged, never passed into sd-bus.
    void choose(std::string_view menu_id) const noexcept;
};

}  // namespace tarnwell::tray
