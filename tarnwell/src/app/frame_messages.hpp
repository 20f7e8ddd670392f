#pragma once

#include "app/app_state.hpp"

namespace tarnwell::app {

// What a frame takes from the other threads before it draws: an update notice; every signing
// request that waits for the window (each queued for a dialog of its own, in arrival order);
// every update on those requests (a refused PIN keeps its dialog open with the card's answer, an
// outcome closes it and shows the result window); and an origin question when none is on screen.
// True when it took anything.
bool take_frame_messages(AppState& state);

}  // namespace tarnwell::app
