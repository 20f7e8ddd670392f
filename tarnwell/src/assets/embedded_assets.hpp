#pragma once
// Pictures and fonts of the window, built into the program so it needs no files beside it.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwell::assets {

// The bytes of an embedded file by name ("background.png", "close_icon_white_theme@2x.png",
// "brand_icon.png", "Mulish-Medium.ttf", "Manrope-Bold.ttf", ...). Empty span when there is none by
// that name.
std::span<const std::uint8_t> find(std::string_view name);

// Every embedded name, for listings and tests.
std::span<const std::string_view> names();

}  // namespace tarnwell::assets
