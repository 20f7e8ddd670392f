#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <stdexcept>

#include "common/unique_fd.hpp"

namespace test_support {

// The agent's port is fixed, so tests that start a real agent (built or installed) take turns:
// this holds an exclusive lock that every such test and script takes for its whole run.
class ProductPortLock {
  public:
    ProductPortLock() : fd_(::open("/tmp/tarnwell-port-3857.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (!fd_ || ::flock(fd_.get(), LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock /tmp/tarnwell-port-3857.lock");
        }
    }

  private:
    common::UniqueFd fd_;
};

}  // namespace test_support
