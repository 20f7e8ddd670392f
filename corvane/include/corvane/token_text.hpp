#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane {

// A fixed-size token text (label, serial, manufacturer, model) as shown to the user: lossy
// UTF-8, control characters (below U+0020, U+007F to U+009F) removed, white space trimmed.
std::string clean_text(std::span<const std::uint8_t> field);

}  // namespace corvane
