#include "common/utf8.hpp"

#include <cstdint>

namespace common {
namespace {

struct LeadByte {
    std::size_t length;  // 0: the byte cannot start a sequence
    std::uint8_t second_low;
    std::uint8_t second_high;
};

// The table of well-formed byte sequences of the Unicode standard: the lead byte fixes the length
// and the range of the second byte, which excludes overlong forms, surrogates and values past
// U+10FFFF. Later bytes are plain continuation bytes.
LeadByte lead_byte(std::uint8_t lead) {
    if (lead < 0x80) {
        return {1, 0, 0};
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return {2, 0x80, 0xbf};
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return {3, lead == 0xe0 ? std::uint8_t{0xa0} : std::uint8_t{0x80},
                lead == 0xed ? std::uint8_t{0x9f} : std::uint8_t{0xbf}};
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        return {4, lead == 0xf0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
                lead == 0xf4 ? std::uint8_t{0x8f} : std::uint8_t{0xbf}};
    }
    return {0, 0, 0};
}

// Number of bytes at the start of `text` that belong to its first sequence: the whole sequence
// when it is well-formed (`complete` set), else its longest well-formed prefix (at least 1), which
// is what one replacement character stands for.
std::size_t first_sequence(std::string_view text, bool& complete) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const LeadByte lead = lead_byte(byte(0));
    complete = lead.length == 1;
    if (lead.length <= 1) {
        return 1;
    }
    if (text.size() < 2 || byte(1) < lead.second_low || byte(1) > lead.second_high) {
        return 1;
    }
    std::size_t length = 2;
    while (length < lead.length && length < text.size() && byte(length) >= 0x80 &&
           byte(length) <= 0xbf) {
        ++length;
    }
    complete = length == lead.length;
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        bool complete = false;
        text.remove_prefix(first_sequence(text, complete));
        if (!complete) {
            return false;
        }
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        bool complete = false;
        const std::size_t length = first_sequence(bytes, complete);
        if (complete) {
            text.append(bytes.substr(0, length));
        } else {
            text += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(length);
    }
    return text;
}

}  // namespace common
