#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace test_support {

struct ProgramRun {
    common::ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;
};

// Environment for a child: this process's environment with `changes` applied; a change without a
// value removes the variable.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes);

// Runs a program to its end: writes `input` to its standard input and closes it, collects both
// outputs. A program still running after `limit` is killed and reported as timed out.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const std::string& input = "",
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// Starts a program in the background with no pipes and its outputs discarded; throws
// std::runtime_error naming it when it cannot be started.
common::ChildProcess start_program(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment);

// The children of every thread of `pid` (a program may start children from any of its threads).
std::vector<pid_t> children_of(pid_t pid);

}  // namespace test_support
