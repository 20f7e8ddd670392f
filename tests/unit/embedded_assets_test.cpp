/*
 * The assets built into the program are looked up by name and examined with independent decoders,
 * so a wrong, truncated or swapped file is noticed and not just a missing one. Two tables describe
 * the expected pictures and fonts. They drive the content tests and also form the exact list of
 * names that the asset table must report, so adding or removing an asset means editing them. The
 * last test covers lookups that must fail.
 */
#include <gtest/gtest.h>

// Private copies, so they cannot clash with the ones the window links.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded_assets.hpp"

namespace {

using Bytes = std::span<const std::uint8_t>;

// Reads bytes at to at + 3 without a bounds check, so callers test the size first. Each byte is
// widened before its shift, since a byte of 0x80 or more shifted by 24 as an int would run into
// the sign bit. The bytes 00 00 00 0D give 13.
std::uint32_t big_endian_32(Bytes bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

struct Picture {
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
    // A colour, 0xRRGGBB, that some fully opaque pixel must have: the picture was drawn, and in the
    // colours of its theme.
    std::uint32_t ink;
};

// Each @2x row has exactly twice the width and height of the row before it. Inks are compared
// exactly, so 0xFFFFFE does not match pure white.
const Picture pictures[] = {
    {"brand_icon.png", 425, 425, 0x870052},
    {"halden_logo.png", 1324, 425, 0x1D2552},
    {"halden_logo-white.png", 1324, 426, 0xFFFFFF},
    {"background.png", 1024, 768, 0xFCFCFC},
    {"background_dark.png", 1024, 768, 0x121212},
    {"vector_art.png", 1150, 818, 0x870052},
    {"close_icon_white_theme.png", 40, 40, 0x6E6E6E},
    {"close_icon_white_theme@2x.png", 80, 80, 0x6E6E6E},
    {"close_icon_dark_theme.png", 40, 40, 0xFCFCFC},
    {"close_icon_dark_theme@2x.png", 80, 80, 0xFCFCFC},
    {"theme_icon_white_theme.png", 40, 40, 0x6E6E6E},
    {"theme_icon_white_theme@2x.png", 80, 80, 0x6E6E6E},
    {"theme_icon_dark_theme.png", 40, 40, 0xFCFCFC},
    {"theme_icon_dark_theme@2x.png", 80, 80, 0xFCFCFC},
    {"refresh_icon_white_theme.png", 40, 40, 0x484848},
    {"refresh_icon_white_theme@2x.png", 80, 80, 0x484848},
    {"refresh_icon_dark_theme.png", 40, 40, 0xFCFCFC},
    {"refresh_icon_dark_theme@2x.png", 80, 80, 0xFCFCFC},
    {"usb_icon_white_theme_halden.png", 28, 18, 0x595959},
    {"usb_icon_white_theme_halden@2x.png", 56, 36, 0x595959},
    {"usb_icon_dark_theme_halden.png", 28, 18, 0xFFFFFE},
    {"usb_icon_dark_theme_halden@2x.png", 56, 36, 0xFFFFFE},
    {"green_square_check.png", 24, 24, 0x12A87A},
    {"green_square_check@2x.png", 48, 48, 0x12A87A},
    {"error_icon_halden.png", 50, 50, 0xB12B6F},
    {"error_icon_halden@2x.png", 100, 100, 0xB12B6F},
    {"mdi_eye_halden.png", 24, 24, 0x870052},
    {"mdi_eye_halden@2x.png", 48, 48, 0x870052},
    {"mdi_eyelight_halden.png", 24, 24, 0xD9AEC9},
    {"mdi_eyelight_halden@2x.png", 48, 48, 0xD9AEC9},
    {"mdi_eye-off_halden.png", 24, 24, 0x870052},
    {"mdi_eye-off_halden@2x.png", 48, 48, 0x870052},
    {"mdi_eye-offlight_halden.png", 24, 24, 0xD9AEC9},
    {"mdi_eye-offlight_halden@2x.png", 48, 48, 0xD9AEC9},
};

struct Font {
    std::string_view name;
    std::string_view family;  // how name ID 1 begins
    std::uint16_t weight;     // OS/2 usWeightClass
};

const Font fonts[] = {
    {"Manrope-Regular.ttf", "Manrope", 400}, {"Manrope-Medium.ttf", "Manrope", 500},
    {"Manrope-Bold.ttf", "Manrope", 700},    {"Mulish-Regular.ttf", "Mulish", 400},
    {"Mulish-Medium.ttf", "Mulish", 500},    {"Mulish-Bold.ttf", "Mulish", 700},
};

TEST(EmbeddedAssets, PicturesArePngsOfTheirSizeInTheirColours) {
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const Bytes png = tarnwell::assets::find(picture.name);
        // 33 bytes are the 8-byte signature plus a whole IHDR chunk: 4 for the length, 4 for the
        // type, 13 of data and 4 of checksum. That keeps the fixed offsets read below within the
        // data.
        ASSERT_GE(png.size(), 33u);
        const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        ASSERT_TRUE(std::ranges::equal(png.first(8), signature));
        // The first chunk is IHDR: length 13, then width and height.
        EXPECT_EQ(big_endian_32(png, 8), 13u);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(png.data() + 12), 4), "IHDR");
        // Offset 16 skips the signature, the chunk length and the chunk type. The height follows
        // four bytes later.
        EXPECT_EQ(big_endian_32(png, 16), picture.width);
        EXPECT_EQ(big_endian_32(png, 20), picture.height);

        int width = 0, height = 0, channels = 0;
        // The final argument asks for four channels whatever the file stores, which is what makes
        // the step of 4 below right; channels receives the file's own count. The buffer belongs to
        // stb, so the pointer releases it with stbi_image_free.
        const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
            stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height,
                                  &channels, 4),
            stbi_image_free);
        ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
        const std::span<const stbi_uc> rgba(pixels.get(),
                                            std::size_t(width) * std::size_t(height) * 4);
        bool inked = false;
        // Stops at the first match. A pixel of 87 00 52 FF packs to 0x870052 and counts, while the
        // same colour with alpha FE does not, so a blended edge is no proof.
        for (std::size_t at = 0; at < rgba.size() && !inked; at += 4) {
            const auto colour = std::uint32_t{rgba[at]} << 16 | std::uint32_t{rgba[at + 1]} << 8 |
                                std::uint32_t{rgba[at + 2]};
            inked = rgba[at + 3] == 255 && colour == picture.ink;
        }
        EXPECT_TRUE(inked) << "no opaque pixel of " << std::hex << picture.ink;
    }
}

// Turkish letters, typographic quotes and the bullet the window's texts use.
constexpr char32_t needed_characters[] = {U'ç', U'ğ', U'ı', U'İ', U'ö', U'ş', U'ü', U'Ç',
                                          U'Ğ', U'Ö', U'Ş', U'Ü', U'’', U'“', U'”', U'•'};

TEST(EmbeddedAssets, FontsAreTheRightFaceAndHaveTheNeededLetters) {
    for (const auto& font : fonts) {
        SCOPED_TRACE(font.name);
        const Bytes ttf = tarnwell::assets::find(font.name);
        // The header is 12 bytes long, and both the tag and the table count are read from it.
        ASSERT_GE(ttf.size(), 12u);
        const auto magic = big_endian_32(ttf, 0);
        ASSERT_TRUE(magic == 0x00010000 || magic == 0x4F54544F) << std::hex << magic;

        // Weight from the OS/2 table, found through the table directory.
        std::uint16_t weight = 0;
        // The table count is a big-endian 16-bit number at offset 4, and the 16-byte directory
        // records begin right after the header at 12.
        const std::size_t tables = std::size_t{ttf[4]} << 8 | ttf[5];
        // The second condition ends the walk at the end of the data if the count claims more
        // records than fit. Without an OS/2 table weight stays 0 and the comparison after the loop
        // fails.
        for (std::size_t record = 12; record < 12 + tables * 16 && record + 16 <= ttf.size();
             record += 16) {
            if (std::string_view(reinterpret_cast<const char*>(ttf.data() + record), 4) != "OS/2")
                continue;
            // A directory record keeps its table's offset at byte 8. The weight class is 4 bytes
            // into the OS/2 table, after two 16-bit fields.
            const auto at = big_endian_32(ttf, record + 8) + 4;
            ASSERT_LE(at + 2, ttf.size());
            weight = static_cast<std::uint16_t>(ttf[at] << 8 | ttf[at + 1]);
        }
        EXPECT_EQ(weight, font.weight);

        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, ttf.data(), 0));
        int length = 0;
        // stb returns the name as big-endian UTF-16 without a terminator, and length counts bytes.
        // It returns null if the font has no such name.
        const char* utf16 =
            stbtt_GetFontNameString(&info, &length, STBTT_PLATFORM_ID_MICROSOFT,
                                    STBTT_MS_EID_UNICODE_BMP, STBTT_MS_LANG_ENGLISH, 1);
        // Taking the odd positions keeps the low byte of each unit, which is enough for these
        // ASCII names: 00 4D gives "M". A null name leaves the string empty, so the prefix check
        // fails.
        std::string family;
        for (int at = 1; utf16 != nullptr && at < length; at += 2)
            family += utf16[at];
        EXPECT_TRUE(family.starts_with(font.family)) << family;

        for (const char32_t character : needed_characters) {
            // Glyph 0 is what a font gives for a character it does not have.
            EXPECT_NE(stbtt_FindGlyphIndex(&info, static_cast<int>(character)), 0)
                << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(character);
        }
    }
}

TEST(EmbeddedAssets, ListsExactlyThePicturesAndFontsSortedByName) {
    std::vector<std::string_view> expected;
    for (const auto& picture : pictures)
        expected.push_back(picture.name);
    for (const auto& font : fonts)
        expected.push_back(font.name);
    // The rows above are grouped by purpose, so they are sorted first. Byte order decides:
    // capitals come before small letters, and '-' before '.', which puts halden_logo-white.png
    // ahead of halden_logo.png.
    std::ranges::sort(expected);

    const auto names = tarnwell::assets::names();
    EXPECT_TRUE(std::ranges::equal(names, expected));
    for (const auto name : names) {
        EXPECT_FALSE(tarnwell::assets::find(name).empty()) << name;
    }
}

TEST(EmbeddedAssets, FindsOnlyWholeExactNames) {
    // The names include prefixes, an added character, a wrong case and a leading slash. "0.png"
    // sorts before the first asset and "zzz.png" after the last, which exercises both ends of a
    // search in the sorted table.
    for (const std::string_view name :
         {"", "brand_icon", "brand_icon.svg", "BRAND_ICON.PNG", "brand_icon.png ",
          "/brand_icon.png", "Mulish-Medium", "Manrope-Bold.ttfx", "zzz.png", "0.png"}) {
        EXPECT_TRUE(tarnwell::assets::find(name).empty()) << '"' << name << '"';
    }
    // Neighbours in the sorted table must not be mistaken for each other.
    EXPECT_NE(tarnwell::assets::find("mdi_eye_halden.png").data(),
              tarnwell::assets::find("mdi_eye_halden@2x.png").data());
    EXPECT_NE(tarnwell::assets::find("halden_logo.png").data(),
              tarnwell::assets::find("halden_logo-white.png").data());
}

}  // namespace
