#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Strict: an even number of hexadecimal digits of either case, nothing else (no blanks, no "0x").
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace common
