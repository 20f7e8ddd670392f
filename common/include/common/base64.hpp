#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Standard alphabet of RFC 4648 section 4, with padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding of the same form: length a multiple of four, padding only at the end, no
// blanks or line breaks, and unused bits of the last symbol zero (one canonical text per value).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace common
