#include "corvane/reader_watcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/provider_discovery.hpp"
#include "pcscd.hpp"
#include "virtual_reader.hpp"

// Cards put into and taken out of a reader of the test's own (a private pcscd with the virtual
// reader driver, and the virtual card), as the watcher reports them.
namespace {

using namespace std::chrono_literals;

// How many times the watcher has called back, for waiting on from the test's thread.
class Calls {
  public:
    std::function<void()> callback() {
        return [this] {
            {
                const std::scoped_lock lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        };
    }
    // True once there have been `count` calls, within `patience`.
    bool reach(int count, std::chrono::milliseconds patience = 15s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return count_ >= count; });
    }
    int now() {
        const std::scoped_lock lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// PCSCLITE_CSOCK_NAME set for this process while it lives; the previous value back after.
class PcscSocket {
  public:
    explicit PcscSocket(const std::filesystem::path& socket) {
        if (const char* value = ::getenv("PCSCLITE_CSOCK_NAME")) {
            previous_ = value;
        }
        ::setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    }
    ~PcscSocket() {
        if (previous_) {
            ::setenv("PCSCLITE_CSOCK_NAME", previous_->c_str(), 1);
        } else {
            ::unsetenv("PCSCLITE_CSOCK_NAME");
        }
    }
    PcscSocket(const PcscSocket&) = delete;
    PcscSocket& operator=(const PcscSocket&) = delete;

  private:
    std::optional<std::string> previous_;
};

corvane::ReaderWatchSettings quick_settings() {
    return {.pcsc_library = corvane::kPcscLibrary, .wait = 100ms, .retry = 200ms};
}

TEST(ReaderWatcher, ReportsACardPutInAndTakenOutButNotTheReadersFirstState) {
    if (!test_support::virtual_reader_possible()) {
        GTEST_SKIP() << "a reader of the test's own needs root";
    }
    test_support::VirtualReader reader;
    reader.insert_card();  // already in when watching starts: that is no change
    const PcscSocket socket(reader.socket());
    Calls calls;
    const corvane::ReaderWatcher watcher(quick_settings(), calls.callback());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(calls.now(), 0);
    reader.remove_card();
    EXPECT_TRUE(calls.reach(1)) << "the card taken out was not reported";
    reader.insert_card();
    EXPECT_TRUE(calls.reach(2)) << "the card put in was not reported";
}

// The service may go and come back (pcscd restarted, or started again by its socket): the watcher
// finds it again and goes on reporting.
TEST(ReaderWatcher, FindsTheServiceAgainAfterItWentAway) {
    if (!test_support::virtual_reader_possible()) {
        GTEST_SKIP() << "a reader of the test's own needs root";
    }
    test_support::VirtualReader reader;
    const PcscSocket socket(reader.socket());
    Calls calls;
    const corvane::ReaderWatcher watcher(quick_settings(), calls.callback());
    std::this_thread::sleep_for(500ms);
    reader.stop_service();
    const int while_away = calls.now();
    std::this_thread::sleep_for(500ms);
    reader.start_service();
    // What happened meanwhile is unknown, so the return is a change too.
    EXPECT_TRUE(calls.reach(while_away + 1)) << "the service's return was not reported";
    std::this_thread::sleep_for(500ms);
    const int back = calls.now();
    reader.insert_card();
    EXPECT_TRUE(calls.reach(back + 1)) << "no report of a card once the service came back";
}

}  // namespace
