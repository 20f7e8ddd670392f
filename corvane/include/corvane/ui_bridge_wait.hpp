#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "corvane/ui_bridge.hpp"

// The service side of a window-assisted signing request: wait until the window has
// published both the PIN and the slot, or give up.
namespace corvane {

// The wait counts periods that pass without the PIN or the slot changing and gives up at the
// limit; a change cuts the current period short without counting it.
struct WindowWaitTiming {
    std::chrono::milliseconds period;
    int period_limit;
};

// The product's wait: 60 one-second periods.
inline constexpr WindowWaitTiming kWindowWaitTiming{std::chrono::seconds(1), 60};

// Both values as the window published them; any present text counts, the empty one included.
struct WindowValues {
    std::string pin;
    std::string slot_id;
    friend bool operator==(const WindowValues&, const WindowValues&) = default;
};

enum class WindowWaitEnd {
    TimedOut,    // the limit was reached with a value still absent
    WindowGone,  // a publishing end was dropped: nothing more will come, and nothing is signed
};

// Reads the current values (ones published before the call count) and, while one is absent,
// waits for a change of either or the end of a period. Tells the window once, through
// `ends.waits` with the page's `origin`, when it has to wait at all.
//
// An awaitable rather than a blocking call: a request may wait a whole minute, and several may
// wait at once, so the wait holds no thread (a timer and a strand of the caller's executor); the
// blocking pool stays free for card work and listings. Values are read and the timer is driven
// on that strand; the window's stores only post a wake-up to it. The caller resumes on its own
// executor. WindowGone ends the wait at once, so a service running at exit does not hold on.
boost::asio::awaitable<std::expected<WindowValues, WindowWaitEnd>> wait_for_window_values(
    UiBridgeServiceEnds ends, std::optional<std::string> origin, WindowWaitTiming timing);

}  // namespace corvane
