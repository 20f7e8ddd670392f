#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

// Cards inserted and removed, as the smart-card service sees them: a thread of its own asks
// PC/SC (no PKCS#11 module is loaded for it) and calls back whenever a reader gains or loses a
// card, or a reader comes or goes.
namespace corvane {

struct ReaderWatchSettings {
    std::filesystem::path pcsc_library;  // kPcscLibrary for the product
    // How long one wait for a change lasts before the thread looks whether it is to stop, and
    // the pause before it tries again when the service is not there.
    std::chrono::milliseconds wait = std::chrono::milliseconds(500);
    std::chrono::milliseconds retry = std::chrono::seconds(5);
};

class ReaderWatcher {
  public:
    // Starts watching; `changed` runs on the watcher's thread.
    ReaderWatcher(ReaderWatchSettings settings, std::function<void()> changed);
    // Stops within one wait.
    ~ReaderWatcher();
    ReaderWatcher(const ReaderWatcher&) = delete;
    ReaderWatcher& operator=(const ReaderWatcher&) = delete;

  private:
    void run();

    ReaderWatchSettings settings_;
    std::function<void()> changed_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace corvane
