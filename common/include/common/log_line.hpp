#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/log.hpp"

namespace common::log {

// Everything one line of the log shows, in the order it shows it.
struct LineParts {
    std::int64_t seconds;  // since 1970-01-01 UTC
    long microseconds;
    Level level;
    std::string_view thread_name;  // "" for an unnamed thread: the name column is left out
    std::size_t thread_name_width;
    std::uint64_t thread_number;
    std::string_view target;
    std::string_view file;
    std::uint_least32_t line;
    std::string_view message;
    std::span<const Field> fields;
};

// One log line, ending with a line break:
// 2026-03-07T09:05:00.123456Z  INFO main ThreadId(01) Tarnwell: tarnwell/src/main/main.cpp:40: text name="value"
std::string format_log_line(const LineParts& parts);

}  // namespace common::log
