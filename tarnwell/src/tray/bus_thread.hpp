#pragma once

#include <systemd/sd-bus.h>

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "common/unique_fd.hpp"

// Serves an sd-bus connection on a thread of its own until told to stop.
namespace tarnwell::tray {

class BusThread {
  public:
    // From now on `bus` belongs to the thread: nothing else may touch it until this is gone. The
    // reason when the thread cannot be started.
    static std::expected<std::unique_ptr<BusThread>, std::string> start(sd_bus* bus,
                                                                        std::string name);

    // Wakes the thread, lets it finish the message at hand and joins it.
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

  private:
    explicit BusThread(common::UniqueFd stop) : stop_(std::move(stop)) {}

    common::UniqueFd stop_;  // eventfd: readable once the thread is to end
    std::thread thread_;
};

}  // namespace tarnwell::tray
