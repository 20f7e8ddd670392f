#pragma once

#include <string>
#include <string_view>

namespace tarnwell::app {

// Logs the failure, prints it on standard error and shows it in a message box until the user
// closes it. The caller then ends the loop.
void fatal_graphics_error(std::string_view detail);

}  // namespace tarnwell::app
