#include "common/white_space.hpp"

#include <array>

namespace common {
namespace {

// Every White_Space code point, UTF-8 encoded. The other side may trim with a Unicode-aware
// function, so "blank" has to mean the same on both ends.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leading(std::string_view text) {
    for (std::string_view blank : kWhiteSpace) {
        if (text.starts_with(blank)) {
            return blank.size();
        }
    }
    return 0;
}

std::size_t trailing(std::string_view text) {
    for (std::string_view blank : kWhiteSpace) {
        if (text.ends_with(blank)) {
            return blank.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t size = leading(text)) {
        text.remove_prefix(size);
    }
    while (const std::size_t size = trailing(text)) {
        text.remove_suffix(size);
    }
    return text;
}

}  // namespace common
