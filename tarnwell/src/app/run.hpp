#pragma once

#include <functional>

#include "app/loop_event.hpp"
#include "app/window_link.hpp"

// The desktop window and its event loop.
namespace tarnwell::app {

// Opens the window, then calls `start_agent` for the agent it shows (nothing is started when there
// is no display or no usable graphics), shows the window (hidden at first when `start_hidden` and
// a tray exists) and runs the loop until the program is to end. `slot` holds the loop's proxy
// meanwhile. Returns the process exit code.
int run(bool start_hidden, const std::function<WindowLink()>& start_agent, LoopProxySlot& slot);

}  // namespace tarnwell::app
