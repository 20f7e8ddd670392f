#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The tray picture in the form StatusNotifierItem hosts take (IconPixmap, a(iiay)).
namespace tarnwell::tray {

// One size of the picture: ARGB32 pixels in network byte order (A, R, G, B bytes), rows top to
// bottom.
struct IconPixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

// Panels draw the icon at 16 to 48 pixels, twice that on dense screens: they pick the nearest
// size and scale it themselves.
inline constexpr std::int32_t kTrayIconSizes[] = {32, 64};

// `rgba` (8-bit RGBA rows of `width` × `height`) scaled so its longer side is each of `sizes`,
// transparency-aware. None when `rgba` does not hold exactly such a picture.
std::optional<std::vector<IconPixmap>> icon_pixmaps(std::span<const std::uint8_t> rgba, int width,
                                                    int height,
                                                    std::span<const std::int32_t> sizes);

}  // namespace tarnwell::tray
