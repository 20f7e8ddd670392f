#include <imgui.h>

#include <optional>

#include "app/dialog_arming.hpp"
#include "app/pages.hpp"
#include "app/widgets.hpp"

// The question put to the user when a page from a new origin wants to connect.
namespace tarnwell::app {

namespace {

// One question is on screen at a time. Its wait starts over whenever the dialog appears (it was
// not drawn in the frame before) and after every answer, so the next question waits too even
// when it follows in the very next frame.
DialogArming& consent_arming() {
    static DialogArming arming;
    return arming;
}

}  // namespace

void draw_consent_dialog(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    DialogArming& arming = consent_arming();
    if (begin_dialog("Consent Window", palette, 360, 460)) {
        const double now = ImGui::GetTime();
        if (ImGui::IsWindowAppearing()) {
            arming.reset();
        }
        arming.shown(now);
        const bool armed = arming.armed(now);
        space(10);
        centred_text(fonts, FontFamily::MulishBold, 22, palette.body_text, "Erişim İzni");
        space(10);
        ImGui::Separator();
        space(10);
        centred_wrapped_text(fonts, FontFamily::MulishRegular, 16, palette.body_text,
                             state.consent->origin +
                                 " adresindeki sayfa e-imza aracınızı kullanmak istiyor. İzin "
                                 "veriyor musunuz?");
        space(30);
        std::optional<bool> answer;
        centre_next(120 + 10 + 120);
        if (armed_button(fonts, palette, "İzin Ver", armed)) {
            answer = true;
        }
        ImGui::SameLine(0, 10);
        // Escape refuses at any time, as closing a question should never grant access.
        if (armed_button(fonts, palette, "Reddet", armed) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            answer = false;
        }
        space(5);
        if (answer) {
            state.consent->answer(*answer);
            state.consent.reset();
            arming.reset();
        }
    }
    end_dialog();
}

}  // namespace tarnwell::app
