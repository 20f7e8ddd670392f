#pragma once

#include <cstdint>

// The colours the pages draw with, for the light and the dark theme.
namespace tarnwell::app {

// Premultiplied RGBA, as the values are specified; `imgui_color` turns one into the straight
// alpha Dear ImGui blends with.
struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Shadow {
    Rgba color;
    float offset_x, offset_y, blur, spread;
};

struct Palette {
    Rgba background;
    Rgba surface;
    Rgba border;
    Shadow shadow;
    Rgba accent_blue;
    Rgba field_fill;
    Rgba brand;
    Rgba body_text;
    Rgba button_idle;
    Rgba button_text;
    // Not-current navigation entries and the secondary lines of certificate cards.
    Rgba navigation_idle;
    Rgba secondary_text;
};

Palette make_palette(bool dark);

// The colour as Dear ImGui's packed straight-alpha ABGR (IM_COL32 layout).
std::uint32_t imgui_color(Rgba color);

inline constexpr Rgba opaque(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 255};
}

}  // namespace tarnwell::app
