#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What systemd-coredump's coredumpctl tells about crashed processes. Both parsers take the tool's
// output as it came, whatever it holds: anything they cannot read is left out, never trusted.
namespace tarnwell {

// One element of `coredumpctl list --json=short`.
struct CoredumpEntry {
    std::uint64_t time_us = 0;  // when the journal took the record, microseconds since 1970
    std::int64_t pid = 0;
    std::optional<int> signal;  // none for a record that is not a signal's core dump
    std::string executable;     // the path, or the command name when the path is not known

    friend bool operator==(const CoredumpEntry&, const CoredumpEntry&) = default;
};

// The entries of the JSON array in their order. An element counts only when it is an object with
// a time and a positive process id, both integers, and an executable text: without them it could
// neither be told apart from the others nor be ours.
std::vector<CoredumpEntry> parse_coredump_list(std::string_view json);
// Whether `json` is the tool's list at all: a JSON array (its elements may still be odd).
bool is_coredump_list(std::string_view json);

// One block of `coredumpctl info`.
struct CoredumpInfo {
    std::int64_t pid = 0;
    std::string executable;  // empty when the block names none
    // The module of the innermost frame of the first stack trace (the thread that crashed), as
    // the trace names it; empty when there is no trace or the frame's module is not known.
    std::string module;

    friend bool operator==(const CoredumpInfo&, const CoredumpInfo&) = default;
};

// The blocks in their order; a block begins at its "PID:" line.
std::vector<CoredumpInfo> parse_coredump_info(std::string_view text);

}  // namespace tarnwell
