/*
 * Converts between bytes and base64 text in groups of three bytes and four symbols, each group
 * held in the low 24 bits of one integer. Encoding indexes the alphabet by six-bit values;
 * decoding goes back through a table built from that same alphabet at compile time, so the two
 * cannot disagree.
 */
#include "common/base64.hpp"

#include <array>

namespace common {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_reverse_table() {
    std::array<int, 256> table{};
    // -1 marks a byte outside the alphabet. '=' stays among them, so padding anywhere but at the
    // end fails like any other bad symbol.
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> kReverse = make_reverse_table();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
int symbol_value(char c) { return kReverse[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                                    std::uint32_t{bytes[i + 2]};
        text.push_back(kAlphabet[group >> 18 & 0x3f]);
        text.push_back(kAlphabet[group >> 12 & 0x3f]);
        text.push_back(kAlphabet[group >> 6 & 0x3f]);
        text.push_back(kAlphabet[group & 0x3f]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two symbols, the low four bits of the second being zero: 0x4d gives 19
        // and 16, written "TQ==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text.push_back(kAlphabet[group >> 18 & 0x3f]);
        text.push_back(kAlphabet[group >> 12 & 0x3f]);
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
        text.push_back(kAlphabet[group >> 18 & 0x3f]);
        text.push_back(kAlphabet[group >> 12 & 0x3f]);
        text.push_back(kAlphabet[group >> 6 & 0x3f]);
        text.push_back('=');
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::size_t padding = 0;
        if (i + 4 == text.size() && text[i + 3] == '=') {
            padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Padding shifts in zero bits, so the bytes sit at the same positions as in a full
            // group.
            if (k >= 4 - padding) {
                group <<= 6;
                continue;
            }
            const int value = symbol_value(text[i + k]);
            if (value < 0) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding == 2) {
            // "TR==" carries the same byte as "TQ==" but leaves 0x1000 here, so it is refused.
            if ((group & 0xffff) != 0) {
                return std::nullopt;  // stray bits under the padding
            }
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding == 1) {
            if ((group & 0xff) != 0) {
                return std::nullopt;
            }
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

}  // namespace common
