/*
 * Builds one log line from its parts: time, level, thread, target, source position and message,
 * then each field as name=value. Texts go in as they are, without quoting or escaping.
 */
#include "common/log_line.hpp"

#include "common/utc_time.hpp"

#include <fmt/format.h>

namespace common::log {
namespace {

std::string_view level_text(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        // The leading space brings the four-letter levels to the width of the others.
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "ERROR";
}

}  // namespace

std::string format_log_line(const LineParts& parts) {
    std::string line = log_time_text(parts.seconds, parts.microseconds);
    line += ' ';
    line += level_text(parts.level);
    line += ' ';
    if (!parts.thread_name.empty()) {
        // The inner braces take the width: "main" at width 6 gets two spaces in front. An empty
        // name leaves no column.
        line += fmt::format("{:>{}} ", parts.thread_name, parts.thread_name_width);
    }
    line += fmt::format("ThreadId({:02}) {}: {}:{}: {}", parts.thread_number, parts.target, parts.file,
                        parts.line, parts.message);
    for (const Field& f : parts.fields) {
        line += ' ';
        line += f.name;
        line += '=';
        line += f.value;
    }
    line += '\n';
    return line;
}

}  // namespace common::log
