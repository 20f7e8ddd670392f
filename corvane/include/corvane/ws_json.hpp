#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The JSON of the page protocol: how a text frame is read and how a reply is written.
namespace corvane {

// Levels of arrays and objects a page frame may nest; one more makes it unreadable.
inline constexpr std::size_t kPageJsonMaxDepth = 128;

// One JSON value of any kind, with only JSON white space around it. None when the frame is
// unreadable: malformed, not UTF-8, followed by anything, or nested deeper than
// kPageJsonMaxDepth. An unreadable frame gets no reply. A key repeated in one object keeps its
// last value, as browsers' JSON.parse does.
std::optional<boost::json::value> read_page_json(std::string_view text);

// Compact JSON with the members of every object, at every depth, in ascending byte order of
// their names. Strings escape only the quotation mark, the backslash and control characters;
// text that is not UTF-8 is written with U+FFFD in place of each broken sequence, so a reply is
// always a valid text frame. Numbers that JSON cannot carry (infinities, NaN) are written as null.
std::string write_sorted_json(const boost::json::value& value);

}  // namespace corvane
