#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace test_support {

// Runs a program that must find `read_only` folders unwritable. A plain user gets folders without
// write permission; root (as in CI), whom permissions do not stop, gets them as read-only bind
// mounts in a private mount namespace, which stop everyone.
ProgramRun run_with_read_only(const std::vector<std::filesystem::path>& read_only,
                              const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const std::string& input = "");

}  // namespace test_support
