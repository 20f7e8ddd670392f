#pragma once

#include <boost/json/value.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// One JSON document, with nothing but white space around it. Unlike boost::json::parse, a
// repeated key in any object is refused instead of silently keeping the last value: a protocol
// line or a manifest must mean one thing. The reason is Turkish and never quotes a value.
std::expected<boost::json::value, std::string> parse_strict_json(std::string_view text);

}  // namespace corvane
