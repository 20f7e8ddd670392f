#pragma once

#include <chrono>
#include <optional>
#include <string>

// Opening an address with the desktop's own opener, xdg-open, and hearing whether it could. SDL's
// way only tells that the opener was started.
namespace tarnwell::app {

// How long the opener may take to say it failed. One still running then is taken to be opening
// the address (a browser it started itself keeps it waiting): it is left to finish on its own.
inline constexpr std::chrono::milliseconds kOpenerPatience{3000};

// Runs xdg-open (found through PATH) with `address` and waits up to `patience` for its exit
// status. Its Turkish failure text, none when it opened the address or is still at it.
std::optional<std::string> open_with_xdg_open(const std::string& address,
                                              std::chrono::milliseconds patience = kOpenerPatience);

}  // namespace tarnwell::app
