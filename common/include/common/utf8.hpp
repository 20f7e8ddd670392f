#pragma once

#include <string>
#include <string_view>

namespace common {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Decodes what is well-formed and puts U+FFFD in place of each maximal invalid sequence.
std::string utf8_lossy(std::string_view bytes);

}  // namespace common
