#pragma once

#include <systemd/sd-bus.h>

#include <expected>

#include "tray/item_content.hpp"
#include "tray/sd_bus_owners.hpp"

// The org.kde.StatusNotifierItem object that panels read the icon, texts and menu from.
namespace tarnwell::tray {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// Serves the item at kItemPath on `bus` while the slot lives; `content` must outlive the slot.
// The negative errno value when sd-bus refuses.
std::expected<SdBusSlot, int> add_status_notifier_item(sd_bus* bus, const ItemContent& content);

}  // namespace tarnwell::tray
