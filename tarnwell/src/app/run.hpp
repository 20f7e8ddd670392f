#pragma once

#include "app/loop_event.hpp"

// The desktop window and its event loop.
namespace tarnwell::app {

// Opens the window (hidden at first when `start_hidden` and a tray exists), starts the signing
// service and runs the loop until the program is to end. `slot` holds the loop's proxy meanwhile.
// Returns the process exit code.
int run(bool start_hidden, LoopProxySlot& slot);

}  // namespace tarnwell::app
