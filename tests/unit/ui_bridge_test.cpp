/*
 * Plays both sides of the bridge between a signing request and the window that asks for the PIN.
 * Service spawns coroutines that open a WindowPrompt and wait; the test stands in for the window,
 * takes the prompt with next_prompt() and answers, refuses or drops it, and the outcome comes back
 * through a future. Nothing moves until the io_context is run, and its threads leave once no work
 * is left, so a wait is spawned before run(). The coroutines refer to the bridge's service ends,
 * which must stay alive until the wait is over. The remaining tests check the update queue towards
 * the window, the hash fingerprint and the order of the messages sent after a wait.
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
#include <mutex>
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
// The slot answered, or why none came. (The PIN is checked separately: a Secret is no text.)
using WaitOutcome = std::expected<std::string, WindowWaitEnd>;

// A limit so long that only an answer can end a wait within a test.
constexpr WindowWaitTiming kLongWait{10s, 60};

// Nine bytes, one more than the eight a fingerprint shows, so the last one, 0x92, must not appear
// in it.
const std::vector<std::uint8_t> kHash = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81, 0x92};

// Counts only the calling thread's processor time, so the start and the end have to be read on the
// same thread. Time spent asleep adds nothing.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The service side: waits spawned on an io_context that `threads` threads run, each recording the
// CPU time it used.
class Service {
  public:
    // Opens a prompt and waits for `answers` answers to it, one after the other (as the service
    // does after a PIN the card refused); the outcome of the last, with every PIN taken.
    std::future<WaitOutcome> spawn_wait(const corvane::UiBridgeServiceEnds& ends,
                                        WindowWaitTiming timing,
                                        std::optional<std::string> origin = std::nullopt,
                                        int answers = 1) {
        // Only queues the coroutine; its body starts when a thread runs io_. `ends` is held by
        // reference and must outlive the wait, while the other arguments are copied or moved into
        // the closure, which co_spawn keeps until the coroutine ends.
        return asio::co_spawn(
            io_,
            [this, &ends, timing, origin = std::move(origin),
             answers]() -> asio::awaitable<WaitOutcome> {
                // Opened once, outside the loop: later attempts go through the same prompt. It
                // lives in the coroutine's frame, so the request ends with the coroutine.
                corvane::WindowPrompt prompt(ends, origin, kHash);
                WaitOutcome outcome = std::unexpected(WindowWaitEnd::TimedOut);
                for (int i = 0; i < answers; ++i) {
                    auto answer = co_await prompt.next_answer(timing);
                    // A refusal, a timeout or a lost window ends the whole wait, even when more
                    // answers were expected.
                    if (!answer) {
                        co_return std::unexpected(answer.error());
                    }
                    // Taken after the co_await and released at the end of the round, so the lock
                    // is never held while the coroutine is suspended.
                    const std::lock_guard lock(mutex_);
                    pins_.emplace_back(answer->pin.view());
                    outcome = answer->slot_id;
                }
                co_return outcome;
            },
            asio::use_future);
    }

    // Returns a copy made under the lock, because another wait may be adding a PIN at the same
    // time.
    std::vector<std::string> pins() {
        const std::lock_guard lock(mutex_);
        return pins_;
    }

    void run(int threads) {
        // Sized before the first thread starts. Each thread then writes only its own element, and
        // no lock is needed for them.
        cpu_times_.resize(threads);
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, i] {
                const auto start = thread_cpu_time();
                // Returns when no work is left or the context is stopped. A thread started with
                // nothing spawned would leave at once.
                io_.run();
                cpu_times_[i] = thread_cpu_time() - start;
            });
        }
    }

    // Waits for every thread; the CPU time they used together.
    std::chrono::nanoseconds join() {
        for (std::thread& thread : threads_) {
            thread.join();
        }
        // Empties the list so that the destructor can call join() again after a test already did.
        threads_.clear();
        std::chrono::nanoseconds total{0};
        for (const auto cpu : cpu_times_) {
            total += cpu;
        }
        return total;
    }

    asio::io_context& io() { return io_; }

    ~Service() {
        // Lets run() return even if a wait is still pending, for example after a failed assertion.
        // Without the join that follows, destroying a running std::thread would end the program.
        io_.stop();
        join();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> pins_;
    // Declared after mutex_ and pins_ and so destroyed before them: coroutines left unfinished go
    // away with the context while what they refer to still exists.
    asio::io_context io_;
    std::vector<std::thread> threads_;
    std::vector<std::chrono::nanoseconds> cpu_times_;
};

// Leaves the future's value in place, so get() can follow. A false result means only that nothing
// came within the time.
bool ready(std::future<WaitOutcome>& outcome, std::chrono::milliseconds within) {
    return outcome.wait_for(within) == std::future_status::ready;
}

// The window's next prompt; polled as the window does, once per "frame".
std::optional<corvane::SigningPrompt> next_prompt(corvane::UiBridgeWindowEnds& window) {
    // Bounds the polling: if no prompt comes within five seconds the result is empty, and the
    // caller's assertion fails instead of the test hanging.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto prompt = window.prompts.try_receive()) {
            return prompt;
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

corvane::PinAnswer answer(std::string slot, std::string_view pin) {
    return {std::move(slot), common::Secret(pin)};
}

TEST(PromptUpdates, DeliverInOrderWakeTheWindowAndAreRefusedOnceTheWindowIsGone) {
    // A plain int is enough, as this test sends from its own thread only.
    int wakes = 0;
    corvane::UiBridge bridge = corvane::make_ui_bridge([&wakes] { ++wakes; });
    const corvane::PromptUpdateSender first = *bridge.service.updates;
    // A copied sender feeds the same queue, so what the two send arrives in one common order.
    const corvane::PromptUpdateSender second = first;
    const corvane::PromptUpdate a{1, SignStatus::success("a")};
    const corvane::PromptUpdate b{2, corvane::PromptUpdate::PinRejected{"b"}};
    EXPECT_TRUE(first.send(a));
    EXPECT_TRUE(second.send(b));
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(bridge.window.updates.try_receive(), a);
    EXPECT_EQ(bridge.window.updates.try_receive(), b);
    // An empty queue answers at once with nothing; receiving does not block, which the window's
    // polling relies on.
    EXPECT_EQ(bridge.window.updates.try_receive(), std::nullopt);

    { const corvane::PromptUpdateReceiver gone = std::move(bridge.window.updates); }
    EXPECT_FALSE(first.send(a));
}

// The window drops its receivers before it shuts its event loop down: a sender's wake-up must not
// reach the loop after that.
TEST(PromptUpdates, DroppingTheReceiverWaitsForAWakeUpUnderWay) {
    // `waking` reports that the callback has been entered and `release` holds it there, so the
    // receiver is dropped exactly while a wake-up is running.
    std::promise<void> waking;
    std::promise<void> release;
    auto queue = corvane::make_message_queue<int>([&, released = release.get_future().share()] {
        waking.set_value();
        released.wait();
    });
    std::thread sender([&] { EXPECT_TRUE(queue.sender.send(1)); });
    waking.get_future().wait();

    std::atomic<bool> dropped = false;
    // The receiver is destroyed in the inner block, before the flag is set, so `dropped` turns
    // true only once the destructor has returned.
    std::thread window([&, receiver = std::move(queue.receiver)]() mutable {
        { auto gone = std::move(receiver); }
        dropped = true;
    });
    // Gives the window thread time to reach the destructor. The flag must still be false then,
    // because the callback has not been let go.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(dropped);
    // Has to come before the joins: the sender sits in the callback and the window waits for it,
    // so joining first would never return.
    release.set_value();
    window.join();
    sender.join();
    EXPECT_TRUE(dropped);
    // A second wake-up would set `waking` again, which throws, so this line also shows that the
    // callback was not called.
    EXPECT_FALSE(queue.sender.send(2));  // and no second wake-up
}

TEST(HashFingerprint, FirstSixteenHexDigitsInGroupsOfFour) {
    // Eight bytes give sixteen digits. Shorter input is not padded: three bytes give "abcd ef",
    // with a short last group and no space after it.
    EXPECT_EQ(corvane::hash_fingerprint(kHash), "1a2b 3c4d 5e6f 7081");
    EXPECT_EQ(corvane::hash_fingerprint(std::vector<std::uint8_t>{0xab, 0xcd, 0xef}), "abcd ef");
    EXPECT_EQ(corvane::hash_fingerprint({}), "");
}

TEST(WindowPrompt, EachRequestGetsItsOwnPromptAndOnlyItsOwnAnswer) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    auto first = service.spawn_wait(bridge.service, kLongWait, "https://a.example");
    service.run(2);
    auto first_prompt = next_prompt(bridge.window);
    ASSERT_TRUE(first_prompt);
    // Spawned while the first wait is still pending, so the service threads are still there to
    // pick it up.
    auto second = service.spawn_wait(bridge.service, kLongWait, "https://b.example");
    auto second_prompt = next_prompt(bridge.window);
    ASSERT_TRUE(second_prompt);
    EXPECT_NE(first_prompt->id, second_prompt->id);
    EXPECT_EQ(first_prompt->origin, "https://a.example");
    EXPECT_EQ(second_prompt->origin, "https://b.example");
    EXPECT_EQ(first_prompt->hash_fingerprint, "1a2b 3c4d 5e6f 7081");

    // Answered in the opposite order to the requests, so an answer handed simply to the oldest
    // wait would be noticed.
    second_prompt->answers.answer(answer("2", "2222"));
    ASSERT_TRUE(ready(second, 5s));
    EXPECT_EQ(second.get(), WaitOutcome("2"));
    EXPECT_FALSE(ready(first, 200ms)) << "an answer to another request released this one";

    first_prompt->answers.answer(answer("1", "1111"));
    ASSERT_TRUE(ready(first, 5s));
    EXPECT_EQ(first.get(), WaitOutcome("1"));
    // The PINs are listed in the order in which they were taken, the second request's first.
    EXPECT_EQ(service.pins(), (std::vector<std::string>{"2222", "1111"}));
}

TEST(WindowPrompt, AnAnswerGivenBeforeTheWaitBeginsCounts) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    auto outcome = service.spawn_wait(bridge.service, kLongWait);
    std::thread runner([&] { service.io().run_one(); });  // up to the prompt, not the wait
    // Once joined, no thread runs the context, so the answer below is surely given while nobody is
    // waiting for it. Work remains queued, so the context is not stopped and run() can go on from
    // there.
    runner.join();
    auto prompt = next_prompt(bridge.window);
    ASSERT_TRUE(prompt);
    prompt->answers.answer(answer("1", ""));  // an empty PIN is an answer too
    service.run(1);
    ASSERT_TRUE(ready(outcome, 5s));
    EXPECT_EQ(outcome.get(), WaitOutcome("1"));
}

TEST(WindowPrompt, AfterARefusedPinTheSameRequestWaitsForTheNextAttempt) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    auto outcome = service.spawn_wait(bridge.service, kLongWait, std::nullopt, 2);
    service.run(1);
    auto prompt = next_prompt(bridge.window);
    ASSERT_TRUE(prompt);
    prompt->answers.answer(answer("1", "yanlış"));
    // The wait was asked for two answers, so after the first it must still be pending, now for
    // another attempt on the same prompt.
    EXPECT_FALSE(ready(outcome, 200ms));
    prompt->answers.answer(answer("1", "doğru"));
    ASSERT_TRUE(ready(outcome, 5s));
    EXPECT_EQ(outcome.get(), WaitOutcome("1"));
    EXPECT_EQ(service.pins(), (std::vector<std::string>{"yanlış", "doğru"}));
}

TEST(WindowPrompt, EndsRefusedTimedOutOrWithTheWindowGone) {
    struct Case {
        const char* name;
        // Receives the optional itself, so that a case can destroy the prompt and not just call
        // it.
        std::function<void(std::optional<corvane::SigningPrompt>&, corvane::UiBridge&)> act;
        WindowWaitEnd end;
    };
    const std::vector<Case> cases = {
        {"the user refuses", [](auto& prompt, auto&) { prompt->answers.refuse(); },
         WindowWaitEnd::Refused},
        {"refused, a later answer is ignored",
         [](auto& prompt, auto&) {
             // The refusal settles the wait; the answer right after it must not turn the outcome
             // into a PIN.
             prompt->answers.refuse();
             prompt->answers.answer(answer("1", "1234"));
         },
         WindowWaitEnd::Refused},
        {"the window drops the prompt", [](auto& prompt, auto&) { prompt.reset(); },
         WindowWaitEnd::WindowGone},
        {"nobody answers", [](auto&, auto&) {}, WindowWaitEnd::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::UiBridge bridge = corvane::make_ui_bridge();
        Service service;
        // Short enough for the case without an answer to end quickly, yet long enough for the
        // other cases to act before the time runs out.
        auto outcome = service.spawn_wait(bridge.service, {50ms, 4});
        service.run(1);
        auto prompt = next_prompt(bridge.window);
        ASSERT_TRUE(prompt);
        c.act(prompt, bridge);
        ASSERT_TRUE(ready(outcome, 5s));
        EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(c.end)));
    }
}

TEST(WindowPrompt, WithoutAWindowTheWaitEndsAtOnce) {
    {
        SCOPED_TRACE("no prompt sender");
        Service service;
        // Default-made ends hold no prompt sender. The wait has to report a lost window straight
        // away instead of running through its long limit.
        const corvane::UiBridgeServiceEnds no_window{};
        auto outcome = service.spawn_wait(no_window, kLongWait);
        service.run(1);
        ASSERT_TRUE(ready(outcome, 5s));
        EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::WindowGone)));
    }
    {
        SCOPED_TRACE("the window's ends dropped, with a prompt still queued");
        std::optional<corvane::UiBridge> bridge = corvane::make_ui_bridge();
        // A copy, because reset() below destroys the bridge while the coroutine still refers to
        // the ends.
        const corvane::UiBridgeServiceEnds service_ends = bridge->service;
        Service service;
        auto outcome = service.spawn_wait(service_ends, kLongWait);
        service.run(1);
        // Leaves time for the prompt to enter the queue. Nobody takes it out, so it is destroyed
        // together with the window's ends.
        std::this_thread::sleep_for(50ms);
        bridge.reset();
        ASSERT_TRUE(ready(outcome, 5s));
        EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::WindowGone)));
    }
}

TEST(WindowPrompt, AnswersAfterTheRequestEndedGoNowhere) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    auto outcome = service.spawn_wait(bridge.service, {20ms, 1});
    service.run(1);
    // The window keeps its prompt beyond the end of the request, as it would when the user is
    // still typing.
    auto prompt = next_prompt(bridge.window);
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(ready(outcome, 5s));
    EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::TimedOut)));
    // Both calls must return quietly although the wait is over, and the late PIN must not reach
    // the service.
    prompt->answers.answer(answer("1", "1234"));
    prompt->answers.refuse();
    EXPECT_TRUE(service.pins().empty());
}

TEST(WindowPrompt, SleepsWhileWaitingInsteadOfSpinning) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = service.spawn_wait(bridge.service, {25ms, 12});
    service.run(2);
    // Returns once the wait has timed out and both threads have left run(); the sum covers the two
    // of them.
    const auto cpu = service.join();  // the threads end with the wait
    const auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.get(), WaitOutcome(std::unexpected(WindowWaitEnd::TimedOut)));
    // Twelve intervals of 25 ms are 300 ms, and the wait may not end earlier than that.
    EXPECT_GE(wall, 300ms);
    // One timer wake-up costs well under a millisecond; spinning would cost the whole wall time
    // (twice, with two threads). The margin leaves room for sanitizers and a loaded machine.
    EXPECT_LT(cpu, wall / 5) << "CPU " << cpu.count() << " ns over " << wall.count() << " ns";
}

TEST(WindowPrompt, TheCallerResumesOnItsOwnExecutor) {
    corvane::UiBridge bridge = corvane::make_ui_bridge();
    Service service;
    // With two threads running the context, code outside the strand could continue on either; the
    // strand makes the right place something that can be checked.
    auto caller = asio::make_strand(service.io());
    auto on_caller = asio::co_spawn(
        caller,
        [&]() -> asio::awaitable<bool> {
            corvane::WindowPrompt prompt(bridge.service, std::nullopt, kHash);
            // Left to time out; the result is ignored, since only where the coroutine continues
            // matters here.
            co_await prompt.next_answer({5ms, 2});
            co_return caller.running_in_this_thread();
        },
        asio::use_future);
    service.run(2);
    ASSERT_EQ(on_caller.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(on_caller.get());
}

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
    // The window gets a single text: the first message of a success, or the first error of a
    // failure, with a fixed text when that list is empty. Warnings, and the messages of a failed
    // signing, are not shown there.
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
        EXPECT_EQ(corvane::messages_after_signing(c.result),
                  (Messages{ToWindow{c.window}, ToPageSigningReply{}}))
            << c.name;
    }

    using JsonSigning = corvane::OperationResult<boost::json::value>;
    // A JSON null counts as no signature although the optional holds a value, so the window is
    // told of a failure.
    EXPECT_EQ(corvane::messages_after_signing(JsonSigning{boost::json::value(nullptr), {}, {}}),
              (Messages{ToWindow{SignStatus::error("İmzalama Başarısız")}, ToPageSigningReply{}}));
    EXPECT_EQ(
        corvane::messages_after_signing(JsonSigning{boost::json::value("imza"), {"tamam"}, {}}),
        (Messages{ToWindow{SignStatus::success("tamam")}, ToPageSigningReply{}}));
}

TEST(MessagesAfterWait, TimeoutTellsThePageFirstThenTheWindow) {
    // The lists are compared in order, so the reply to the page has to stand before the window's
    // text, the reverse of what follows a signing.
    EXPECT_EQ(corvane::messages_after_timeout(),
              (std::vector<corvane::AfterWaitMessage>{
                  corvane::ToPageTimeoutReply{},
                  corvane::ToWindow{SignStatus::error("Süre doldu, PIN girilmedi.")}}));
}

TEST(MessagesAfterWait, RefusalAnswersThePageAtOnce) {
    // The page gets the same kind of reply as after a timeout; only the window's text tells a
    // refusal apart.
    EXPECT_EQ(corvane::messages_after_refusal(),
              (std::vector<corvane::AfterWaitMessage>{
                  corvane::ToPageTimeoutReply{},
                  corvane::ToWindow{SignStatus::error("İmza isteği reddedildi.")}}));
}

}  // namespace
