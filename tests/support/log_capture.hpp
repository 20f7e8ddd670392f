#pragma once

#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "temp_folder.hpp"

namespace test_support {

// Log events written while it lives: with no logger installed they go straight to descriptor 2.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    [[nodiscard]] std::string text() const;
    // The worker's events among them (see worker_events).
    [[nodiscard]] std::vector<std::string> events() const;

  private:
    TempFolder folder_;
    common::UniqueFd saved_;
};

// "LEVEL message" of every event of the worker's log target in `log`, in order.
std::vector<std::string> worker_events(const std::string& log);

// "LEVEL message" of every event of `target` (e.g. "corvane::tls") in `log`, in order.
std::vector<std::string> target_events(const std::string& log, const std::string& target);

}  // namespace test_support
