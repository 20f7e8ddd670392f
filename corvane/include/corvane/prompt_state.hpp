#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "corvane/ui_bridge.hpp"

// What one prompt's two ends share: the window's answers and the service's wake-up.
namespace corvane::detail {

struct PromptState {
    std::mutex mutex;
    std::optional<PinAnswer> pending;  // an attempt not yet taken by the service
    bool refused = false;
    bool abandoned = false;  // the window's end went without a final answer
    bool closed = false;     // the service's end went: nothing is read any more
    // Set by the service while it waits; called under `mutex`, so it must only hand a wake-up on.
    std::function<void()> wake;

    void notify() {
        if (wake) {
            wake();
        }
    }
};

}  // namespace corvane::detail
