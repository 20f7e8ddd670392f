#pragma once

#include <string>
#include <string_view>

namespace tarnwell::app {

// The message the user gets when no usable graphics driver exists, with `detail` at its end.
std::string graphics_error_message(std::string_view detail);

}  // namespace tarnwell::app
