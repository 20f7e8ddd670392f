/*
 * Exercises the bridge between a window, which stores a PIN and a slot, and service coroutines
 * that wait for both. A wait posts a notice to the window, then ends with the two values, with a
 * timeout after a number of quiet periods, or because the window side is gone. The tests play the
 * window on their own thread while Service runs the waits on others, and they take the notice as
 * the sign that a wait has begun before storing values. The remaining tests cover the value
 * channels and message queues underneath and the order of messages sent after a wait.
 */
#include "corvane/ui_bridge.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/ui_bridge_wait.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using corvane::SignStatus;
using corvane::WindowWaitEnd;
using corvane::WindowWaitTiming;
using WaitOutcome = std::expected<corvane::WindowValues, WindowWaitEnd>;

// Periods so long that only a change of the values can end a wait within a test.
constexpr WindowWaitTiming kLongPeriods{10s, 60};

// Counts only time the calling thread spends executing, so a thread blocked in the io_context adds
// almost nothing. It must be called on the thread being measured.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The service side: waits spawned on an io_context that `threads` threads run, each recording the
// CPU time it used.
class Service {
  public:
    // Only queues the wait; it makes no progress until run() supplies threads. The future delivers
    // the outcome, or rethrows an exception that escaped the coroutine.
    std::future<WaitOutcome> spawn_wait(const corvane::UiBridgeServiceEnds& ends,
                                        WindowWaitTiming timing,
                                        std::optional<std::string> origin = std::nullopt) {
        return asio::co_spawn(io_, corvane::wait_for_window_values(ends, std::move(origin), timing),
                              asio::use_future);
    }

    // Call this after spawning: io_context::run() returns as soon as no work is left, so threads
    // started on an empty context would end at once.
    void run(int threads) {
        // Sized before the first thread starts, so the vector does not reallocate under the
        // threads. Each thread writes only its own element, which needs no lock.
        cpu_times_.resize(threads);
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, i] {
                const auto start = thread_cpu_time();
                io_.run();
                cpu_times_[i] = thread_cpu_time() - start;
            });
        }
    }

    // Waits for every thread; the CPU time they used together.
    std::chrono::nanoseconds join() {
        // Joining also makes each thread's last write to cpu_times_ visible here.
        for (std::thread& thread : threads_) {
            thread.join();
        }
        // A joined thread cannot be joined again; clearing the list lets the destructor call
        // join() after a test has already done so.
        threads_.clear();
        std::chrono::nanoseconds total{0};
        for (const auto cpu : cpu_times_) {
            total += cpu;
        }
        return total;
    }

    asio::io_context& io() { return io_; }

    ~Service() {
        // Stopping first lets the threads leave run() even when a failed check left a wait
        // pending; otherwise the join could last as long as that wait.
        io_.stop();
        join();
    }

  private:
    // Declared first and therefore destroyed last, after the threads that use it.
    asio::io_context io_;
    std::vector<std::thread> threads_;
    std::vector<std::chrono::nanoseconds> cpu_times_;
};

// A zero limit just polls the state without blocking.
bool ready(std::future<WaitOutcome>& outcome, std::chrono::milliseconds within) {
    return outcome.wait_for(within) == std::future_status::ready;
}

// The window learns that a request waits; polled as the window does, once per "frame".
std::optional<corvane::SigningWaitStarted> next_wait_notice(corvane::UiBridgeWindowEnds& window) {
    // The five-second limit turns a notice that does not come into a failed check rather than a
    // hung test.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto notice = window.waits.try_receive()) {
            return notice;
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Takes the result out of the future, so it can be called once per wait. A fatal failure here
// returns only from this helper, not from the calling test.
void expect_values(std::future<WaitOutcome>& outcome, const std::string& pin,
                   const std::string& slot) {
    ASSERT_TRUE(ready(outcome, 5s));
    const WaitOutcome got = outcome.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->pin, pin);
    EXPECT_EQ(got->slot_id, slot);
}

// Readers share one current value instead of each receiving a queue of changes.
TEST(ValueChannel, HoldsTheLatestValueForEveryReaderAndNotifiesEveryStore) {
    corvane::ValueChannel channel = corvane::make_value_channel();
    const corvane::ValueReader other = channel.reader;
    EXPECT_EQ(channel.reader.current(), std::nullopt);

    int changes = 0;
    // Held in an optional so that the test can end the subscription early, with the reset further
    // down.
    std::optional<corvane::ValueSubscription> subscription =
        other.subscribe([&changes] { ++changes; });
    channel.publisher.store("1234");
    channel.publisher.store("1234");  // an equal value still counts as a change
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(channel.reader.current(), "1234");
    EXPECT_EQ(other.current(), "1234");  // reading does not consume
    channel.publisher.store(std::nullopt);
    EXPECT_EQ(other.current(), std::nullopt);
    EXPECT_EQ(changes, 3);

    // After this the callback must stay silent, so the next store leaves the count at 3.
    subscription.reset();
    channel.publisher.store("5");
    EXPECT_EQ(changes, 3);
}

// Losing the publisher counts as one change for existing subscribers, which is what can wake a
// waiting request. Subscribing afterwards does not replay it, so a late subscriber has to ask
// publisher_gone() itself.
TEST(ValueChannel, DroppingThePublisherNotifiesOnceAndIsSeenByReaders) {
    std::optional<corvane::ValueChannel> channel = corvane::make_value_channel();
    const corvane::ValueReader reader = channel->reader;
    int changes = 0;
    const corvane::ValueSubscription before = reader.subscribe([&changes] { ++changes; });
    EXPECT_FALSE(reader.publisher_gone());
    channel.reset();
    EXPECT_TRUE(reader.publisher_gone());
    EXPECT_EQ(changes, 1);
    const corvane::ValueSubscription after = reader.subscribe([&changes] { ++changes; });
    EXPECT_EQ(changes, 1);
}

TEST(SignStatusQueue, DeliversInOrderWakesTheWindowAndRefusesOnceTheWindowIsGone) {
    int wakes = 0;
    corvane::UiBridge bridge = corvane::make_ui_bridge([&wakes] { ++wakes; });
    // A copy of the sender, so it remains usable after the window's receiver is destroyed.
    const corvane::SignStatusSender first = *bridge.service.status;
    const corvane::SignStatusSender second = first;
    EXPECT_TRUE(first.send(SignStatus::success("a")));
    EXPECT_TRUE(second.send(SignStatus::error("b")));
    EXPECT_TRUE(first.send(SignStatus::success("c")));
    // One wake-up per message, with no merging, even though nothing has been received yet.
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(bridge.window.status.try_receive(), SignStatus::success("a"));
    EXPECT_EQ(bridge.window.status.try_receive(), SignStatus::error("b"));
    EXPECT_EQ(bridge.window.status.try_receive(), SignStatus::success("c"));
    EXPECT_EQ(bridge.window.status.try_receive(), std::nullopt);

    { const corvane::SignStatusReceiver gone = std::move(bridge.window.status); }
    // The return value is how a sender learns that nobody will read the status.
    EXPECT_FALSE(first.send(SignStatus::error("d")));
}

// The window drops its receivers before it shuts its event loop down: a sender's wake-up must not
// reach the loop after that.
TEST(SignStatusQueue, DroppingTheReceiverWaitsForAWakeUpUnderWay) {
    std::promise<void> waking;
    std::promise<void> release;
    // The callback announces that it has started and then blocks, which holds the wake-up open for
    // as long as the test needs. A second call would throw from set_value(), since a promise can
    // be set only once.
    auto queue = corvane::make_message_queue<int>([&, released = release.get_future().share()] {
        waking.set_value();
        released.wait();
    });
    std::thread sender([&] { EXPECT_TRUE(queue.sender.send(1)); });
    // From here the sender is known to be inside the callback, so the drop below really overlaps a
    // wake-up.
    waking.get_future().wait();

    std::atomic<bool> dropped = false;
    // The receiver is moved into the thread and destroyed there, because the drop is expected to
    // block and would otherwise stop the test from releasing the callback.
    std::thread window([&, receiver = std::move(queue.receiver)]() mutable {
        { auto gone = std::move(receiver); }
        dropped = true;
    });
    // Gives a drop that fails to wait enough time to set the flag and be noticed.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(dropped);
    // Must come before the joins: the sender waits for this release and the window thread waits
    // for the sender's wake-up to finish.
    release.set_value();
    window.join();
    sender.join();
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(queue.sender.send(2));  // and no second wake-up
}

// Kept apart by order because the wait must react to whichever value completes the pair, not to
// one particular channel.
TEST(WindowWait, SignsRightAfterTheSecondValueInEitherOrder) {
    for (const bool pin_first : {true, false}) {
        SCOPED_TRACE(pin_first ? "PIN first" : "slot first");
        corvane::UiBridge bridge = corvane::make_ui_bridge();
        // Declared after the bridge, so its destructor joins the threads before the bridge goes
        // away, also when a fatal check returns early.
        Service service;
        auto outcome = service.spawn_wait(bridge.service, kLongPeriods, "https://imza.example");
        service.run(2);

        // The notice shows that the wait found values missing and has begun, so the stores below
        // arrive during it.
        const auto notice = next_wait_notice(bridge.window);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->origin, "https://imza.example");
        (pin_first ? bridge.window.pin : bridge.window.slot).store(pin_first ? "0000" : "3");
        // One value alone must not end the wait.
        EXPECT_FALSE(ready(outcome, 100ms));
        (pin_first ? bridge.window.slot : bridge.window.pin).store(pin_first ? "3" : "0000");
        expect_values(outcome, "0000", "3");  // long before the first period could end
    }
}

// With both values present at the start, the wait ends without telling the window anything, hence
// the empty notice queue at the end.
TEST(WindowWait, ValuesStoredBeforeTheRequestCountAndNeedNoWindow) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    bridge.window.pin.store("");  // any present value counts, the empty text included
    bridge.window.slot.store("7");
    Service service;
    auto outcome = service.spawn_wait(bridge.service, kLongPeriods);
    service.run(1);
    expect_values(outcome, "", "7");
    EXPECT_EQ(bridge.window.waits.try_receive(), std::nullopt);
}

TEST(WindowWait, OnlyThePinTimesOutAfterTheLimitOfQuietPeriods) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    // Taken before the spawn, so the measured time cannot be shorter than the wait itself. Five
    // periods of 20 ms give the lower bound of 100 ms.
    const auto start = std::chrono::steady_clock::now();
    auto outcome = service.spawn_wait(bridge.service, {20ms, 5});
    service.run(1);
    ASSERT_TRUE(next_wait_notice(bridge.window));
    bridge.window.pin.store("1234");
    ASSERT_TRUE(ready(outcome, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::TimedOut)));
}

// The timeout counts only periods that pass in full without a change. Two periods of 150 ms would
// end the wait after 300 ms, but a store every 10 ms keeps it going for the whole 600 ms.
TEST(WindowWait, ChangesCutPeriodsShortWithoutCountingThem) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    auto outcome = service.spawn_wait(bridge.service, {150ms, 2});
    service.run(1);
    ASSERT_TRUE(next_wait_notice(bridge.window));
    // Busy for twice the time two quiet periods take, but no period passes without a change.
    const auto until = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < until) {
        // The same text each time: a repeated store of a present value still restarts the period.
        bridge.window.pin.store("1");
        std::this_thread::sleep_for(10ms);
    }
    // The last store was moments ago, so two full quiet periods are still to come.
    EXPECT_FALSE(ready(outcome, 0ms));
    ASSERT_TRUE(ready(outcome, 5s));
    EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::TimedOut)));
}

// Storing an absent value over an absent one must not restart the period, unlike repeating a
// present value. Four periods of 50 ms need about 200 ms, far inside the two seconds allowed.
TEST(WindowWait, ClearingValuesThatAreAlreadyClearDoesNotHoldBackTheTimeout) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    auto outcome = service.spawn_wait(bridge.service, {50ms, 4});
    service.run(1);
    ASSERT_TRUE(next_wait_notice(bridge.window));
    // The window clears both values after every status it takes: here, other requests timing
    // out one after the other, faster than a period.
    const auto until = std::chrono::steady_clock::now() + 2s;
    // Stops as soon as the wait ends, so the clears run right up to the timeout.
    while (std::chrono::steady_clock::now() < until && !ready(outcome, 0ms)) {
        bridge.window.pin.store(std::nullopt);
        bridge.window.slot.store(std::nullopt);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ready(outcome, 0ms)) << "the clears held the wait back";
    EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::TimedOut)));
}

// Reading a value does not consume it, so one PIN and one slot serve both requests.
TEST(WindowWait, OneEntryReleasesEveryWaitingRequest) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    auto first = service.spawn_wait(bridge.service, kLongPeriods, "https://a.example");
    auto second = service.spawn_wait(bridge.service, kLongPeriods, std::nullopt);
    service.run(2);
    std::vector<std::optional<std::string>> origins;
    for (int i = 0; i < 2; ++i) {
        const auto notice = next_wait_notice(bridge.window);
        ASSERT_TRUE(notice);
        origins.push_back(notice->origin);
    }
    // Two threads may post the notices in either order. Sorting makes the comparison stable, with
    // an empty optional ordered before any text.
    std::ranges::sort(origins);
    EXPECT_EQ(origins,
              (std::vector<std::optional<std::string>>{std::nullopt, "https://a.example"}));
    bridge.window.pin.store("4321");
    bridge.window.slot.store("1");
    expect_values(first, "4321", "1");
    expect_values(second, "4321", "1");
}

TEST(WindowWait, EndsWithoutValuesOnceTheWindowSideIsGone) {
    {
        SCOPED_TRACE("gone during the wait");
        std::optional<corvane::UiBridge> bridge = corvane::make_ui_bridge();
        // The service ends are copied out because the bridge itself is destroyed while the wait
        // still uses them.
        const corvane::UiBridgeServiceEnds service_ends = bridge->service;
        Service service;
        auto outcome = service.spawn_wait(service_ends, kLongPeriods);
        service.run(1);
        ASSERT_TRUE(next_wait_notice(bridge->window));
        bridge->window.pin.store("1234");
        // Destroys the publishers and receivers together; only this can end the wait early, as the
        // slot was not stored and the first period lasts 10 s.
        bridge.reset();
        ASSERT_TRUE(ready(outcome, 5s));
        EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::WindowGone)));
    }
    {
        SCOPED_TRACE("gone with both values stored: nothing is signed");
        std::optional<corvane::UiBridge> bridge = corvane::make_ui_bridge();
        bridge->window.pin.store("1234");
        bridge->window.slot.store("1");
        const corvane::UiBridgeServiceEnds service_ends = bridge->service;
        // Happens before the wait starts, so there is no later change to wake it: it has to notice
        // the missing window on its own, and that outranks the stored values.
        bridge.reset();
        Service service;
        auto outcome = service.spawn_wait(service_ends, kLongPeriods);
        service.run(1);
        ASSERT_TRUE(ready(outcome, 5s));
        EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::WindowGone)));
    }
}

TEST(WindowWait, SleepsBetweenPeriodsInsteadOfSpinning) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = service.spawn_wait(bridge.service, {25ms, 12});
    service.run(2);
    // Joined before the wall time is read, so both figures cover the full wait. Twelve periods of
    // 25 ms make at least 300 ms, which leaves a CPU allowance of 60 ms or more.
    const auto cpu = service.join();  // the threads end with the wait
    const auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::TimedOut)));
    EXPECT_GE(wall, 300ms);
    // A dozen timer wake-ups cost well under a millisecond; spinning would cost the whole wall time
    // (twice, with two threads). The margin leaves room for sanitizers and a loaded machine.
    EXPECT_LT(cpu, wall / 5) << "CPU " << cpu.count() << " ns over " << wall.count() << " ns";
}

// The slot stays empty, so the wait has to go through its timer and end after about two periods of
// 5 ms. The caller must then be back on its strand, or code after the wait could run alongside
// other work on that strand.
TEST(WindowWait, TheCallerResumesOnItsOwnExecutor) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    bridge.window.pin.store("1");
    Service service;
    // Two threads run the context, so being on one of them does not by itself prove that the
    // strand is held.
    auto caller = asio::make_strand(service.io());
    auto on_caller = asio::co_spawn(
        caller,
        [&]() -> asio::awaitable<bool> {
            // The outcome is ignored; only where execution continues matters here.
            co_await corvane::wait_for_window_values(bridge.service, std::nullopt, {5ms, 2});
            co_return caller.running_in_this_thread();
        },
        asio::use_future);
    service.run(2);
    ASSERT_EQ(on_caller.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(on_caller.get());
}

// The window shows a single text: the first message on success, the first error on failure, or a
// fixed text when that list is empty. Warnings beside a success and messages beside a failure do
// not reach it.
TEST(MessagesAfterWait, SigningTellsTheWindowFirstThenThePage) {
    using corvane::ToPageSigningReply;
    using corvane::ToWindow;
    using Messages = std::vector<corvane::AfterWaitMessage>;
    using Signing = corvane::OperationResult<corvane::SignatureData>;
    struct Case {
        const char* name;
        Signing result;
        SignStatus window;
    };
    const corvane::SignatureData signed_data{};
    const std::vector<Case> cases = {
        {"success without messages",
         {signed_data, {}, {}},
         SignStatus::success("İmzalama Başarılı")},
        {"success with messages",
         {signed_data, {"ilk", "ikinci"}, {"uyarı"}},
         SignStatus::success("ilk")},
        {"failure with errors",
         {std::nullopt, {"not"}, {"PIN hatalı", "ikinci"}},
         SignStatus::error("PIN hatalı")},
        {"failure without errors", {std::nullopt, {}, {}}, SignStatus::error("İmzalama Başarısız")},
    };
    for (const Case& c : cases) {
        // Comparing vectors checks the order and the number of messages as well as their contents.
        EXPECT_EQ(corvane::messages_after_signing(c.result),
                  (Messages{ToWindow{c.window}, ToPageSigningReply{}}))
            << c.name;
    }

    using JsonSigning = corvane::OperationResult<boost::json::value>;
    // A JSON null counts as no signature, so the result is a failure even though no error was
    // listed.
    EXPECT_EQ(corvane::messages_after_signing(JsonSigning{boost::json::value(nullptr), {}, {}}),
              (Messages{ToWindow{SignStatus::error("İmzalama Başarısız")}, ToPageSigningReply{}}));
    EXPECT_EQ(
        corvane::messages_after_signing(JsonSigning{boost::json::value("imza"), {"tamam"}, {}}),
        (Messages{ToWindow{SignStatus::success("tamam")}, ToPageSigningReply{}}));
}

// The order is the reverse of the one after signing.
TEST(MessagesAfterWait, TimeoutTellsThePageFirstThenTheWindow) {
    EXPECT_EQ(corvane::messages_after_timeout(),
              (std::vector<corvane::AfterWaitMessage>{
                  corvane::ToPageTimeoutReply{},
                  corvane::ToWindow{SignStatus::error("Süre doldu, PIN girilmedi.")}}));
}

}  // namespace
