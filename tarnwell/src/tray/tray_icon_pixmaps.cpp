#include "tray/tray_icon_pixmaps.hpp"

#include <stb_image_resize.h>

#include <algorithm>

namespace tarnwell::tray {
namespace {

// RGBA → ARGB, byte by byte, so the order on the bus is the same on every machine.
void to_argb(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::rotate(pixels.begin() + static_cast<std::ptrdiff_t>(i),
                    pixels.begin() + static_cast<std::ptrdiff_t>(i + 3),
                    pixels.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
}

std::int32_t scaled_side(std::int64_t side, std::int64_t longer, std::int32_t size) {
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(1, (side * size + longer / 2) / longer));
}

}  // namespace

std::optional<std::vector<IconPixmap>> icon_pixmaps(std::span<const std::uint8_t> rgba, int width,
                                                    int height,
                                                    std::span<const std::int32_t> sizes) {
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::nullopt;
    }
    const std::int64_t longer = std::max(width, height);
    std::vector<IconPixmap> pixmaps;
    for (const std::int32_t size : sizes) {
        IconPixmap pixmap{scaled_side(width, longer, size), scaled_side(height, longer, size), {}};
        pixmap.argb.resize(static_cast<std::size_t>(pixmap.width) *
                           static_cast<std::size_t>(pixmap.height) * 4);
        // Colour is averaged weighted by alpha, so transparent surroundings do not darken the
        // edges, and in linear light, as the picture was drawn in sRGB.
        if (stbir_resize_uint8_srgb(rgba.data(), width, height, 0, pixmap.argb.data(), pixmap.width,
                                    pixmap.height, 0, 4, 3, 0) == 0) {
            return std::nullopt;
        }
        to_argb(pixmap.argb);
        pixmaps.push_back(std::move(pixmap));
    }
    return pixmaps;
}

}  // namespace tarnwell::tray
