#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include "app/pages.hpp"
#include "app/widgets.hpp"
#include "corvane/origin_decisions.hpp"

// The sites page: the pages the user let use the signing tool and those refused, each of which the
// user can take back (the site is asked about again at its next visit), and the administrator's,
// which only the administrator can change.
namespace tarnwell::app {

namespace {

// The lists scroll in a region of their own, with room around the rows for their outlines and
// shadows.
const ImVec2 kListMin{80, 200};
const ImVec2 kListSize{870, 555};
constexpr float kListMargin = 10;
constexpr float kRowHeight = 48;
constexpr float kRowGap = 8;
constexpr float kRowPadding = 16;
const ImVec2 kRemoveSize{100, 32};

// One site in a framed row, with "Kaldır" at its end when `removable`; true when it was clicked.
bool site_row(DrawContext& context, const std::string& origin, bool removable) {
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x - 10;  // room for the shadow
    const ImVec2 max{min.x + width, min.y + kRowHeight};
    framed_rect(ImGui::GetWindowDrawList(), min, max, palette, 12, palette.surface);

    // A name too long for the row is cut off before the button.
    const float button_x = max.x - kRowPadding - kRemoveSize.x;
    const float text_height = fonts.get(FontFamily::MulishMedium, 16)->FontSize;
    ImGui::SetCursorScreenPos({min.x + kRowPadding, min.y + (kRowHeight - text_height) / 2});
    ImGui::PushClipRect(min, {(removable ? button_x : max.x) - kRowPadding, max.y}, true);
    text(fonts, FontFamily::MulishMedium, 16, palette.body_text, origin);
    ImGui::PopClipRect();
    bool clicked = false;
    if (removable) {
        ImGui::SetCursorScreenPos({button_x, min.y + (kRowHeight - kRemoveSize.y) / 2});
        ImGui::PushID(origin.c_str());
        clicked = styled_button(fonts, palette, "Kaldır", kRemoveSize);
        note_item("Kaldır " + origin);
        ImGui::PopID();
    }
    ImGui::SetCursorScreenPos({min.x, max.y + kRowGap});
    ImGui::Dummy({0, 0});
    return clicked;
}

// A heading and its sites, or `empty` when there are none; the site whose "Kaldır" was clicked.
std::optional<std::string> site_list(DrawContext& context, const char* heading,
                                     const std::vector<std::string>& origins, bool removable,
                                     const char* empty) {
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    text(fonts, FontFamily::MulishBold, 18, palette.body_text, heading);
    space(10);
    std::optional<std::string> removed;
    if (origins.empty()) {
        text(fonts, FontFamily::MulishRegular, 15, palette.secondary_text, empty);
    }
    ImGui::PushID(heading);
    for (const auto& origin : origins) {
        if (site_row(context, origin, removable)) {
            removed = origin;
        }
    }
    ImGui::PopID();
    space(25);
    return removed;
}

}  // namespace

void draw_approved_sites_page(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    ImGui::BeginGroup();
    text(fonts, FontFamily::MulishRegular, 28, palette.brand, "İzinli Siteler");
    space(8);
    text(fonts, FontFamily::MulishRegular, 15, palette.secondary_text,
         "Kaldırdığınız bir site, e-imza aracınızı yeniden kullanmak istediğinde size sorulur.");
    ImGui::EndGroup();

    const corvane::OriginListing listing =
        state.origin_decisions ? state.origin_decisions->listing() : corvane::OriginListing{};
    ImGui::SetCursorScreenPos(kListMin);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kListMargin, kListMargin});
    ImGui::BeginChild("site_lists", kListSize, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding);
    std::optional<std::string> removed =
        site_list(context, "İzin Verilen Siteler", listing.approved, true,
                  "İzin verdiğiniz bir site yok.");
    if (auto refused = site_list(context, "Reddedilen Siteler", listing.refused, true,
                                 "Reddettiğiniz bir site yok.")) {
        removed = std::move(refused);
    }
    site_list(context, "Yönetici tarafından izin verilenler", listing.administrator, false,
              "Yöneticinin izin verdiği bir site yok.");
    ImGui::EndChild();
    ImGui::PopStyleVar(2);

    if (removed && state.origin_decisions) {
        if (const auto forgotten = state.origin_decisions->forget(*removed); !forgotten) {
            state.notices.push_back("Site kaldırılamadı: " + forgotten.error().full_text());
        }
    }
}

}  // namespace tarnwell::app
