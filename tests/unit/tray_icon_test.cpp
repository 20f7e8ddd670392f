#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tray/tray.hpp"
#include "tray/tray_icon_pixmaps.hpp"

// The tray picture as panels get it: scaled to the sizes they pick from, edges without dark
// fringes, and a picture that does not match its size stopping the program.
namespace {

using tarnwell::tray::icon_pixmaps;
using tarnwell::tray::IconPixmap;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// `width` × `height` pixels, `left` where x < width / 2 and `right` elsewhere.
std::vector<std::uint8_t> halves(int width, int height, Rgba left, Rgba right) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba& p = x < width / 2 ? left : right;
            pixels.insert(pixels.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return pixels;
}

// The pixel at (x, y) of an ARGB pixmap, back as RGBA.
Rgba at(const IconPixmap& pixmap, int x, int y) {
    const auto i = static_cast<std::size_t>((y * pixmap.width + x) * 4);
    return {pixmap.argb[i + 1], pixmap.argb[i + 2], pixmap.argb[i + 3], pixmap.argb[i]};
}

TEST(TrayIcon, SizesFollowTheLongerSideAndKeepTheShape) {
    const auto rgba = halves(200, 100, {10, 20, 30, 255}, {10, 20, 30, 255});
    const std::int32_t sizes[] = {32, 64};
    const auto pixmaps = icon_pixmaps(rgba, 200, 100, sizes);
    ASSERT_TRUE(pixmaps.has_value());
    ASSERT_EQ(pixmaps->size(), 2u);
    EXPECT_EQ((*pixmaps)[0].width, 32);
    EXPECT_EQ((*pixmaps)[0].height, 16);
    EXPECT_EQ((*pixmaps)[1].width, 64);
    EXPECT_EQ((*pixmaps)[1].height, 32);
    for (const IconPixmap& pixmap : *pixmaps) {
        EXPECT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
    }
}

// Transparent pixels are black underneath; averaging them in would darken the icon's outline.
TEST(TrayIcon, EdgesAgainstTransparencyKeepTheirColour) {
    const auto rgba = halves(100, 100, {0, 0, 0, 0}, {255, 0, 0, 255});
    const std::int32_t sizes[] = {32};
    const auto pixmaps = icon_pixmaps(rgba, 100, 100, sizes);
    ASSERT_TRUE(pixmaps.has_value());
    const IconPixmap& pixmap = pixmaps->front();
    EXPECT_EQ(at(pixmap, 0, 0).a, 0);
    EXPECT_EQ(at(pixmap, 31, 31).a, 255);
    bool saw_partial_edge = false;
    for (int x = 0; x < pixmap.width; ++x) {
        const Rgba p = at(pixmap, x, 16);
        if (p.a < 16) {
            continue;  // too faint for its colour to be shown or kept exactly
        }
        saw_partial_edge = saw_partial_edge || p.a < 255;
        EXPECT_GE(p.r, 250) << "x=" << x << " alpha=" << int{p.a};
        EXPECT_LE(p.g, 2) << "x=" << x;
        EXPECT_LE(p.b, 2) << "x=" << x;
    }
    EXPECT_TRUE(saw_partial_edge);
}

TEST(TrayIcon, PixelsThatDoNotMatchTheSizeAreNoPicture) {
    const auto rgba = halves(4, 4, {1, 2, 3, 4}, {1, 2, 3, 4});
    const std::int32_t sizes[] = {32};
    struct Case {
        const char* what;
        std::span<const std::uint8_t> pixels;
        int width;
        int height;
    };
    const Case cases[] = {
        {"one byte short", std::span(rgba).first(rgba.size() - 1), 4, 4},
        {"taller than the pixels", rgba, 4, 5},
        {"no width", rgba, 0, 4},
        {"negative height", rgba, 4, -4},
        {"no pixels", {}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(icon_pixmaps(c.pixels, c.width, c.height, sizes).has_value()) << c.what;
    }
}

// The embedded picture always fits; a tray asked for a broken one means a broken build.
TEST(TrayIconDeathTest, BrokenPictureEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint8_t> rgba(15, 0xff);
    const tarnwell::TrayLook look{
        .rgba = rgba, .width = 2, .height = 2, .id = "x", .title = "x", .tooltip = "x"};
    EXPECT_DEATH((void)tarnwell::create_tray(look, [](std::string_view) {}),
                 "Tepsi simgesi RGBA görüntüsünden oluşturulamadı");
}

}  // namespace
