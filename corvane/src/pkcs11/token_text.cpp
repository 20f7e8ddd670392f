#include "corvane/token_text.hpp"

#include <string_view>

#include "common/white_space.hpp"
#include "common/utf8.hpp"

namespace corvane {

std::string clean_text(std::span<const std::uint8_t> field) {
    const std::string text = common::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
    // After the lossy pass the text is well-formed, so controls are exactly these byte patterns:
    // one byte below 0x20 or 0x7F, or C2 followed by 80 to 9F (U+0080 to U+009F).
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            continue;
        }
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        kept.push_back(text[i]);
    }
    return std::string(common::trim_white_space(kept));
}

}  // namespace corvane
