#include "corvane/ui_bridge_wait.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace corvane {

namespace asio = boost::asio;

namespace {

// What one waiting request shares with the window's change callbacks. Everything in it is
// touched on `strand` only, so a store on the window thread never races the timer.
struct Watch {
    explicit Watch(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), timer(strand) {}

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    bool changed = false;  // since the values were last read
};

// Runs on the publishing thread under the channel's lock: only hands a wake-up to the strand.
auto wake_on_change(const std::shared_ptr<Watch>& watch) {
    return [watch] {
        asio::post(watch->strand, [watch] {
            watch->changed = true;
            watch->timer.cancel();
        });
    };
}

enum class Step { Sign, TimeOut, WindowGone, Wait };

Step next_step(bool window_gone, bool both_present, int periods, int period_limit) {
    if (window_gone) {
        return Step::WindowGone;
    }
    if (both_present) {
        return Step::Sign;
    }
    return periods >= period_limit ? Step::TimeOut : Step::Wait;
}

}  // namespace

asio::awaitable<std::expected<WindowValues, WindowWaitEnd>> wait_for_window_values(
    UiBridgeServiceEnds ends, std::optional<std::string> origin, WindowWaitTiming timing) {
    const asio::any_io_executor caller = co_await asio::this_coro::executor;
    const auto watch = std::make_shared<Watch>(caller);
    const ValueSubscription pin_watch = ends.pin.subscribe(wake_on_change(watch));
    const ValueSubscription slot_watch = ends.slot.subscribe(wake_on_change(watch));
    const auto on_strand = [&watch] {
        return asio::bind_executor(watch->strand, asio::use_awaitable);
    };
    co_await asio::post(watch->strand, on_strand());

    std::expected<WindowValues, WindowWaitEnd> outcome = std::unexpected(WindowWaitEnd::TimedOut);
    bool window_told = false;
    std::optional<std::chrono::steady_clock::time_point> period_end;  // of the period under way
    bool was_clear = false;
    for (int periods = 0;;) {
        watch->changed = false;
        const bool gone = ends.pin.publisher_gone() || ends.slot.publisher_gone();
        std::optional<std::string> pin = ends.pin.current();
        std::optional<std::string> slot = ends.slot.current();
        const bool clear = !pin && !slot;
        const Step step = next_step(gone, pin && slot, periods, timing.period_limit);
        if (step == Step::Sign) {
            outcome = WindowValues{std::move(*pin), std::move(*slot)};
            break;
        }
        if (step != Step::Wait) {
            outcome = std::unexpected(step == Step::WindowGone ? WindowWaitEnd::WindowGone
                                                               : WindowWaitEnd::TimedOut);
            break;
        }
        if (!window_told && ends.waits) {
            ends.waits->send(SigningWaitStarted{origin});
        }
        window_told = true;
        // The window clears both values after every status it takes. Clearing values that were
        // already clear is no input: the period under way runs on. Were it cut short, every
        // abandoned request's time-out would hold back all the others', and under a steady
        // stream of them no wait would ever end.
        if (!period_end || !(clear && was_clear)) {
            period_end = std::chrono::steady_clock::now() + timing.period;
        }
        was_clear = clear;
        watch->timer.expires_at(*period_end);
        // A change cancels the timer; either way the result is in `changed`, not in the error.
        co_await watch->timer.async_wait(asio::as_tuple(on_strand()));
        if (!watch->changed) {
            ++periods;
            period_end.reset();
        }
    }
    // Back to the caller's executor: its code must not go on running inside our strand.
    co_await asio::post(caller, asio::use_awaitable);
    co_return outcome;
}

}  // namespace corvane
