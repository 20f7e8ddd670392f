#pragma once

#include <imgui.h>

#include <optional>

#include "app/palette.hpp"
#include "app/ui_resources.hpp"

// A dialog that asks something takes no answer during its first second on screen: a click aimed
// at the spot where it is about to appear (a page can time one to the moment it asks) must land
// on nothing. Refusing by keyboard (Escape) stays open to it all along.
namespace tarnwell::app {

class DialogArming {
  public:
    static constexpr double kDelaySeconds = 1.0;

    // Call in every frame that draws the dialog, with the toolkit's clock (ImGui::GetTime()): the
    // first call after construction or reset() starts the wait.
    void shown(double now);
    // The dialog has closed or asks something new: the next shown() starts a new wait.
    void reset() { since_.reset(); }
    // Whether the buttons take input at `now`: a whole delay has passed since the wait started.
    [[nodiscard]] bool armed(double now) const;

  private:
    std::optional<double> since_;
};

// The product's button (styled_button) taking input only when `armed`; until then dimmed and its
// label followed by "…". Noted under `label` either way. True when clicked.
bool armed_button(const Fonts& fonts, const Palette& palette, const char* label, bool armed,
                  ImVec2 minimum = {120, 40});

}  // namespace tarnwell::app
