/*
 * Builds a card's name from the first non-blank of owner, label and slot, then appends the cleaned
 * identity number if it is worth showing. The number is handled as a view into the token until it
 * is copied into the label.
 */
#include "app/texts/owner_label.hpp"

#include <algorithm>
#include <string_view>

#include "common/white_space.hpp"

namespace tarnwell::app {
namespace {

std::string owner_name(const corvane::TokenSlotInfo& token) {
    if (const std::string_view owner = common::trim_white_space(token.owner_cn); !owner.empty()) {
        return std::string(owner);
    }
    if (const std::string_view label = common::trim_white_space(token.label); !label.empty()) {
        return std::string(label);
    }
    return "Slot " + token.slot_id;
}

// Some cards pad the number with NULs; they come off before the blanks.
std::string_view identity_number(std::string_view id_number) {
    const std::size_t first = id_number.find_first_not_of('\0');
    if (first == std::string_view::npos) {
        return {};
    }
    // Only NULs at the two ends are dropped; one between other characters stays.
    const std::size_t last = id_number.find_last_not_of('\0');
    return common::trim_white_space(id_number.substr(first, last - first + 1));
}

}  // namespace

std::string owner_label(const corvane::TokenSlotInfo& token) {
    std::string label = owner_name(token);
    const std::string_view number = identity_number(token.id_number);
    // A number without a digit, such as "-", is left out together with its separator.
    if (std::ranges::any_of(number, [](char byte) { return byte >= '0' && byte <= '9'; })) {
        label += " - ";
        label += number;
    }
    return label;
}

}  // namespace tarnwell::app
