#pragma once

#include "app/app_state.hpp"
#include "app/palette.hpp"
#include "app/ui_resources.hpp"

namespace tarnwell::app {

// What the frame tells the window about the pointer, for native window moves: true while it is on
// the title area, the background or the home picture, and not on anything that reacts to it.
struct FramePointer {
    bool on_drag_area = false;
};

// One frame of the whole window, drawn into a full-window panel, inside a toolkit frame (between
// ImGui::NewFrame and ImGui::Render). `fade` is the theme fade value (0 light … 1 dark).
FramePointer draw_app(AppState& state, UiResources& resources, const Palette& palette, float fade);

}  // namespace tarnwell::app
