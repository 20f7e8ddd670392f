#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "app/app_state.hpp"
#include "app/palette.hpp"
#include "app/ui_resources.hpp"

namespace tarnwell::app {

// Where a press starts a native window move, as the last frame laid the window out: on the title
// area, the background or the home picture, never on a control or while a dialog is open. The
// window asks at the moment of the press, which can come before a frame has seen the pointer
// move there.
struct FramePointer {
    bool dialog_open = false;
    std::vector<ImRect> controls;  // of the main panel, the title area left out

    [[nodiscard]] bool moves_window_at(ImVec2 point) const;
    bool on_drag_area = false;  // moves_window_at the pointer's position in that frame
};

// One frame of the whole window, drawn into a full-window panel, inside a toolkit frame (between
// ImGui::NewFrame and ImGui::Render). `fade` is the theme fade value (0 light … 1 dark).
FramePointer draw_app(AppState& state, UiResources& resources, const Palette& palette, float fade);

}  // namespace tarnwell::app
