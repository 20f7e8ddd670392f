#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/process.hpp"
#include "temp_folder.hpp"

namespace test_support {

// A D-Bus session daemon of the test's own, listening in a fresh folder; gone when this is.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    // Its address, for sd-bus or DBUS_SESSION_BUS_ADDRESS.
    [[nodiscard]] const std::string& address() const { return address_; }

  private:
    TempFolder folder_;
    common::ChildProcess daemon_;
    std::string address_;
};

// A notification area on `address` (tests/fixtures/status_notifier_watcher.py): it owns
// org.kde.StatusNotifierWatcher from construction until it is destroyed.
class WatcherStandIn {
  public:
    explicit WatcherStandIn(const std::string& address);

    // The item of the next registration; none when the stand-in ended or `patience` ran out.
    std::optional<std::string> next_registration(
        std::chrono::milliseconds patience = std::chrono::seconds(10));

  private:
    std::optional<std::string> next_line(std::chrono::milliseconds patience);

    common::ChildProcess process_;
    std::string pending_;  // read but not yet a whole line
};

}  // namespace test_support
