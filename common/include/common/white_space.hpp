#pragma once

#include <string_view>

namespace common {

// `text` without the Unicode white space (White_Space property, ASCII blanks and line breaks
// included) at either end, read as UTF-8. Bytes that are not UTF-8 are never white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace common
