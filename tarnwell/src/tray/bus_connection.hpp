#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "tray/sd_bus_owners.hpp"

// Reaching the user's session bus, and waiting on a connection, for every part that talks on it.
namespace tarnwell::tray {

// A connection to the bus at `address`, or to the session bus of the environment when there is
// none; method calls on it wait `reply_limit` at most. Connecting never waits for the daemon: the
// greeting goes out with the first messages. A readable reason (Turkish) when it cannot be made.
std::expected<SdBus, std::string> connect_session_bus(const std::optional<std::string>& address,
                                                      std::chrono::milliseconds reply_limit);

// The bus's next deadline as poll() wants it: milliseconds from now, rounded up; -1 for none.
int bus_poll_timeout(sd_bus* bus);

}  // namespace tarnwell::tray
