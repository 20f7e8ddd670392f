#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/process.hpp"

// Programs a test runs in the background for its whole length (the agent, a web server), and
// waiting until they listen.
namespace test_support {

// Whether 127.0.0.1:`port` accepts a connection within about ten seconds.
bool wait_for_port(int port);

// A program started as start_program starts it, ended with SIGTERM (then SIGKILL) when its owner
// goes.
class RunningProgram {
  public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

  private:
    common::ChildProcess process_;
};

}  // namespace test_support
