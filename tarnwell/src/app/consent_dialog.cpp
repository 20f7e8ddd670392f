#include <imgui.h>

#include <optional>

#include "app/pages.hpp"
#include "app/widgets.hpp"

// The question put to the user when a page from a new origin wants to connect.
namespace tarnwell::app {

void draw_consent_dialog(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    if (begin_dialog("Consent Window", palette, 360, 460)) {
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
        if (styled_button(fonts, palette, "İzin Ver")) {
            answer = true;
        }
        ImGui::SameLine(0, 10);
        // Escape refuses, as closing a question should never grant access.
        if (styled_button(fonts, palette, "Reddet") ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            answer = false;
        }
        space(5);
        if (answer) {
            state.consent->answer(*answer);
            state.consent.reset();
        }
    }
    end_dialog();
}

}  // namespace tarnwell::app
