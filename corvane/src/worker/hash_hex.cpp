#include <fmt/format.h>

#include "corvane/worker_protocol.hpp"
#include "white_space.hpp"

namespace corvane {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_hash_hex(std::string_view text) {
    const std::string_view digits = detail::trim_white_space(text);
    if (digits.size() % 2 != 0) {
        return std::unexpected("hane sayısı tek");
    }
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int value = digit_value(digits[i]);
        if (value < 0) {
            return std::unexpected(fmt::format("{}. konumda onaltılık olmayan karakter", i + 1));
        }
        bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? value << 4 : bytes[i / 2] | value);
    }
    return bytes;
}

}  // namespace corvane
