#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/bus_thread.hpp"
#include "tray/sd_bus_owners.hpp"

namespace test_support {

// A desktop's notification server on `address`: it owns org.freedesktop.Notifications from
// construction until it is destroyed, keeps every Notify call it gets and answers it as told.
class NotificationServerStandIn {
  public:
    enum class Answer {
        Id,     // the notification's number, as a server that shows it does
        Error,  // an error reply
        Never,  // no reply at all
    };

    struct Call {
        std::string app_name;
        std::uint32_t replaces_id = 0;
        std::string app_icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        std::size_t hints = 0;
        std::int32_t expire_timeout = 0;
    };

    NotificationServerStandIn(const std::string& address, Answer answer);
    ~NotificationServerStandIn();
    NotificationServerStandIn(const NotificationServerStandIn&) = delete;
    NotificationServerStandIn& operator=(const NotificationServerStandIn&) = delete;

    // The next call received; none when `patience` ran out first.
    std::optional<Call> next_call(std::chrono::milliseconds patience = std::chrono::seconds(10));

  private:
    static int on_notify(sd_bus_message* message, void* userdata, sd_bus_error* error);

    Answer answer_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Call> calls_;
    std::vector<tarnwell::tray::SdBusMessage> unanswered_;  // touched on the bus thread only
    tarnwell::tray::SdBus bus_;
    tarnwell::tray::SdBusSlot object_;
    std::unique_ptr<tarnwell::tray::BusThread> thread_;  // last: stopped first
};

}  // namespace test_support
