#pragma once

#include <systemd/sd-bus.h>

#include <expected>

#include "tray/item_content.hpp"
#include "tray/sd_bus_owners.hpp"

// The com.canonical.dbusmenu object that panels draw the tray menu from (kMenuItems) and report
// clicks to.
namespace tarnwell::tray {

// Serves the menu at `path` on `bus` while the slot lives; a click on an entry goes to
// `content.choose` with the entry's text id. `content` must outlive the slot. The negative errno
// value when sd-bus refuses.
std::expected<SdBusSlot, int> add_dbus_menu(sd_bus* bus, const char* path,
                                            const ItemContent& content);

}  // namespace tarnwell::tray
