#pragma once

#include <string>
#include <string_view>

namespace tarnwell::app {

// The message the user gets when no usable graphics driver exists, with `detail` at its end.
std::string graphics_error_message(std::string_view detail);

// Logs the failure, prints it on standard error and shows it in a message box until the user
// closes it. The caller then ends the loop.
void fatal_graphics_error(std::string_view detail);

}  // namespace tarnwell::app
