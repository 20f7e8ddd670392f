#pragma once

#include <systemd/sd-bus.h>

#include <memory>

// Sole owners of sd-bus objects.
namespace tarnwell::tray {

struct SdBusClose {
    // Sends what is still queued, then hangs up: the daemon releases our names with the connection.
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
struct SdBusSlotUnref {
    void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};
struct SdBusMessageUnref {
    void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};

using SdBus = std::unique_ptr<sd_bus, SdBusClose>;
using SdBusSlot = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;
using SdBusMessage = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;

// An error reply or failure of a call; freed with its owner.
class SdBusError {
  public:
    SdBusError() = default;
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;
    ~SdBusError() { sd_bus_error_free(&error_); }

    sd_bus_error* get() noexcept { return &error_; }
    [[nodiscard]] bool has_name(const char* name) const noexcept {
        return sd_bus_error_has_name(&error_, name) != 0;
    }
    [[nodiscard]] bool is_set() const noexcept { return sd_bus_error_is_set(&error_) != 0; }
    [[nodiscard]] const char* name() const noexcept {
        return error_.name != nullptr ? error_.name : "";
    }
    [[nodiscard]] const char* message() const noexcept {
        return error_.message != nullptr ? error_.message : "";
    }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace tarnwell::tray
