#pragma once

#include "app/app_state.hpp"

namespace tarnwell::app {

// What a frame takes from the other threads before it draws, one of each at most: an update
// notice, a signing status (shown in the result window; the PIN dialog closes and both answers
// are taken back), a signing request that waits for the window (the PIN dialog opens for it) and
// an origin question (when none is on screen).
// True when it took anything.
bool take_frame_messages(AppState& state);

}  // namespace tarnwell::app
