#include "app/dialog_arming.hpp"

#include <string>

#include "app/widgets.hpp"

namespace tarnwell::app {

void DialogArming::shown(double now) {
    if (!since_) {
        since_ = now;
    }
}

bool DialogArming::armed(double now) const {
    return since_ && now - *since_ >= kDelaySeconds;
}

bool armed_button(const Fonts& fonts, const Palette& palette, const char* label, bool armed,
                  ImVec2 minimum) {
    if (armed) {
        return styled_button(fonts, palette, label, minimum);
    }
    // Under another name: the toolkit keeps no state for a button that cannot be pressed, so
    // nothing carries over to the armed one.
    const std::string waiting = std::string(label) + " …";
    ImGui::BeginDisabled();
    styled_button(fonts, palette, waiting.c_str(), minimum);
    note_item(label);
    ImGui::EndDisabled();
    return false;
}

}  // namespace tarnwell::app
