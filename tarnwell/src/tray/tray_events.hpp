#pragma once

#include "app/loop_event.hpp"
#include "tray/tray.hpp"

namespace tarnwell {

// The menu choices as events of the window's loop: the id is compared with "tray_show",
// "tray_hide" and "tray_quit" in that order and the matching TrayShow, TrayHide or TrayQuit is
// posted through `proxy`; any other id is ignored.
TrayMenuHandler post_tray_events(app::LoopProxy proxy);

}  // namespace tarnwell
