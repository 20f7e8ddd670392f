#include <imgui.h>

#include <algorithm>

#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace tarnwell::app {

// Start-up findings the user should act on (a browser to restart, an address another program
// holds): one at a time, over the top of the page, until the user dismisses it.
void draw_notice_banner(DrawContext& context) {
    AppState& state = context.state;
    if (state.notices.empty()) {
        return;
    }
    const Palette& palette = context.palette;
    const ImVec2 min{90, 105};
    const float width = ImGui::GetIO().DisplaySize.x - 2 * min.x;
    ImGui::SetCursorScreenPos(min + ImVec2{15, 12});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    wrapped_text(context.resources.fonts, FontFamily::MulishMedium, 16, palette.body_text,
                 state.notices.front(), min.x + width - 160 - ImGui::GetWindowPos().x);
    ImGui::EndGroup();
    const float text_bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos({min.x + width - 135, min.y + 10});
    const bool dismissed = styled_button(context.resources.fonts, palette, "Tamam##notice", {120, 36});
    note_item("notice_ok");
    const ImVec2 max{min.x + width, std::max(text_bottom + 12, min.y + 56)};
    list->ChannelsSetCurrent(0);
    framed_rect(list, min, max, palette, 12, palette.surface);
    list->ChannelsMerge();
    ImGui::PopStyleVar();
    if (dismissed) {
        state.notices.erase(state.notices.begin());
    }
}

}  // namespace tarnwell::app
