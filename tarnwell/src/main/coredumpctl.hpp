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

enum class ToolFailure { NotStarted, TimedOut };

// The tool's standard output, or empty text when that is not UTF-8. Its exit code says nothing
// we need: "no records" is a failure to it.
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
