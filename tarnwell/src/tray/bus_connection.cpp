#include "tray/bus_connection.hpp"

#include <cerrno>
#include <cstdint>

#include "common/system_error_text.hpp"

namespace tarnwell::tray {

std::expected<SdBus, std::string> connect_session_bus(const std::optional<std::string>& address,
                                                      std::chrono::milliseconds reply_limit) {
    sd_bus* raw = nullptr;
    int r = 0;
    SdBus bus;
    if (address) {
        r = sd_bus_new(&raw);
        bus.reset(raw);
        if (r >= 0) {
            r = sd_bus_set_address(raw, address->c_str());
        }
        if (r >= 0) {
            r = sd_bus_set_bus_client(raw, 1);
        }
        if (r >= 0) {
            r = sd_bus_start(raw);
        }
    } else {
        r = sd_bus_open_user(&raw);
        bus.reset(raw);
    }
    if (r == -ENOMEDIUM) {
        return std::unexpected(std::string(
            "oturum D-Bus'ı yok (DBUS_SESSION_BUS_ADDRESS ve XDG_RUNTIME_DIR tanımlı değil)"));
    }
    if (r < 0) {
        return std::unexpected("oturum D-Bus'ına bağlanılamadı: " + common::system_error_text(-r));
    }
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(reply_limit);
    sd_bus_set_method_call_timeout(raw, static_cast<std::uint64_t>(limit.count()));
    return bus;
}

// sd-bus names its next deadline on CLOCK_MONOTONIC in µs (UINT64_MAX: none).
int bus_poll_timeout(sd_bus* bus) {
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
        return -1;
    }
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (until <= static_cast<std::uint64_t>(now)) {
        return 0;
    }
    const std::uint64_t left_ms = (until - static_cast<std::uint64_t>(now) + 999) / 1000;
    return left_ms > INT32_MAX ? INT32_MAX : static_cast<int>(left_ms);
}

}  // namespace tarnwell::tray
