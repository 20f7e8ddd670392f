#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/white_space.hpp"
#include "corvane/ws_request.hpp"

namespace corvane {

std::optional<std::vector<std::uint8_t>> decode_page_hash(std::string_view text) {
    const std::string_view trimmed = common::trim_white_space(text);
    // Hexadecimal first: an even run of hex digits is also valid Base64 ("abcd"), and pages that
    // mean hex must get hex.
    auto bytes = common::hex_decode(trimmed);
    if (!bytes) {
        bytes = common::base64_decode(trimmed);
    }
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace corvane
