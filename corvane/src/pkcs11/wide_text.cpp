/*
 * Turns big-endian two-byte or four-byte units into code points and appends each as UTF-8. One bad
 * unit discards the whole text, while empty input gives an empty string.
 */
#include "wide_text.hpp"

namespace corvane::detail {
namespace {

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Expects a code point already checked by the caller: no surrogate and at most 0x10FFFF, which is
// why four bytes suffice.
void append_utf8(std::string& out, char32_t c) {
    const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        // For U+0131, 0x131 >> 6 is 4 and gives C4, and the low six bits 0x31 give B1.
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::optional<std::string> utf16be_to_utf8(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t c = static_cast<char32_t>(bytes[i]) << 8 | bytes[i + 1];
        if (is_surrogate(c)) {
            return std::nullopt;
        }
        append_utf8(out, c);
    }
    return out;
}

std::optional<std::string> utf32be_to_utf8(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Widened before shifting, so that a first byte of 0x80 or more does not reach the sign
        // bit of int.
        const char32_t c = static_cast<char32_t>(bytes[i]) << 24 |
                           static_cast<char32_t>(bytes[i + 1]) << 16 |
                           static_cast<char32_t>(bytes[i + 2]) << 8 | bytes[i + 3];
        if (c > 0x10FFFF || is_surrogate(c)) {
            return std::nullopt;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace corvane::detail
