#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tarnwell::app {

// A decoded picture: 8-bit RGBA rows, top to bottom.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint8_t, void (*)(void*)> pixels{nullptr, nullptr};
};

// None when `png` is not a picture stb_image can read.
std::optional<RgbaPixels> decode_png(std::span<const std::uint8_t> png);

}  // namespace tarnwell::app
