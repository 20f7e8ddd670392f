#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// The debug form of a text in log lines: double quotes around it, backslash, quote and control
// characters escaped ("\n", "\t", "\u{7f}").
std::string debug_quoted(std::string_view text);

// An optional text as Some("…") or None.
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace common
