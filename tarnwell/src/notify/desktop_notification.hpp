#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/unique_fd.hpp"

// Desktop notifications (org.freedesktop.Notifications on the session bus), shown from a thread of
// their own so that nobody who posts one waits for the desktop.
namespace tarnwell::notify {

// Which bus the notifications go to, and how long the notification server may take to answer.
struct NotificationBus {
    std::optional<std::string> address;  // D-Bus address; none: the session bus of the environment
    std::chrono::milliseconds reply_limit{5000};
};

// Gets the summary of a notification that could not be shown: no session bus, no notification
// server, an error answer or none in time. Called on the notifier's thread, so it must only hand
// the text on.
using NotificationFallback = std::function<void(const std::string& summary)>;

class DesktopNotifier {
  public:
    explicit DesktopNotifier(NotificationFallback fallback, NotificationBus bus = {});
    // Ends the thread and joins it at once, even while a notification waits for its answer; what
    // is still queued is dropped.
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Queues a notification and returns at once. Texts that are not UTF-8 are shown with U+FFFD
    // in place of what is broken. A notifier whose thread could not start calls the fallback
    // right here instead.
    void post(std::string summary, std::string body);

  private:
    struct Notice {
        std::string summary;
        std::string body;
    };

    void run();
    // False once the notifier is stopping.
    bool show(const Notice& notice);

    NotificationFallback fallback_;
    NotificationBus bus_;
    common::UniqueFd stop_;  // eventfd: readable once the thread is to end
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Notice> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts when everything it uses is there
};

}  // namespace tarnwell::notify
