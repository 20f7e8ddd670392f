#pragma once

#include <cstdint>
#include <functional>

// Events other threads post into the window's loop.
namespace tarnwell::app {

enum class LoopEvent : std::int32_t {
    RequestRepaint,  // something to show: draw a frame now
    TrayShow,
    TrayHide,
    TrayQuit,
};

// Posts a LoopEvent into the window's loop from any thread; safe to call after the loop has
// ended (the event is then dropped).
using LoopProxy = std::function<void(LoopEvent)>;

}  // namespace tarnwell::app
