#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "main/coredump_records.hpp"

// Questions to systemd's coredumpctl. Every answer must be complete by the caller's deadline;
// a tool still busy then is killed.
namespace tarnwell {

enum class ToolFailure {
    NotStarted,
    TimedOut,
    Failed,      // it ended with a failure other than "no records"
    Unreadable,  // its answer is not UTF-8
};

// The tool's standard output; empty text when it found no record (which it reports as a
// failure, with "No coredumps found." on standard error).
using ToolAnswer = std::expected<std::string, ToolFailure>;

// The newest 50 records, newest first, as a JSON array (parse_coredump_list).
ToolAnswer coredumpctl_list(const std::filesystem::path& tool,
                            std::chrono::steady_clock::time_point deadline);

// The details of `entries` (parse_coredump_info): the records between the oldest and the newest
// of them that have one of their process ids, newest first.
ToolAnswer coredumpctl_info(const std::filesystem::path& tool,
                            std::span<const CoredumpEntry> entries,
                            std::chrono::steady_clock::time_point deadline);

}  // namespace tarnwell
