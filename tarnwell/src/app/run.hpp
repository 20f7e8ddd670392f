#pragma once

// The desktop window and its event loop.
namespace tarnwell::app {

// Opens the window (hidden at first when `start_hidden` and a tray exists), starts the signing
// service and runs the loop until the program is to end. Returns the process exit code.
int run(bool start_hidden);

}  // namespace tarnwell::app
