#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "app/pages.hpp"
#include "app/refresh_certificates.hpp"
#include "app/texts/certificate_card_texts.hpp"
#include "app/widgets.hpp"

// The certificates page: a header with the refresh button and one card per certificate.
namespace tarnwell::app {

namespace {

constexpr float kHeaderWidth = 880;
constexpr float kRefreshSize = 40;
const ImVec2 kFirstCard{80, 186};
constexpr float kCardStep = 303;
constexpr float kCardMargin = 25;
const ImVec2 kCardContent{218, 502};
const ImVec2 kCardSize{kCardContent.x + 2 * kCardMargin, kCardContent.y + 2 * kCardMargin};
constexpr Rgba kDarkCardTitle = opaque(0xD9AEC9);

// Only three cards fit; more go into a region that scrolls sideways. It starts a little above and
// left of the first card so the shadows and hover outlines are not cut off, and leaves the
// scrollbar room below the cards.
constexpr std::size_t kCardsInView = 3;
const ImVec2 kScrollRegionMin{70, 180};
const ImVec2 kScrollRegionSize{930, 576};
constexpr float kWheelStep = 60;

void separator_line() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, {at.x + kCardContent.x, at.y},
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy({kCardContent.x, 1});
}

void draw_header(DrawContext& context) {
    AppState& state = context.state;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    text(context.resources.fonts, FontFamily::MulishRegular, 28, context.palette.brand,
         "Sertifikalar");
    const float text_bottom = ImGui::GetCursorScreenPos().y;

    // Laid out from the row's right end: 5 pixels of space, then the button's spot, with the
    // picture shifted from that spot.
    const ImVec2 spot{row.x + kHeaderWidth - 5 - kRefreshSize, row.y};
    const ImVec2 min = spot + ImVec2{34, -8};
    ImGui::SetCursorScreenPos(min);
    const bool clicked = ImGui::InvisibleButton("refresh_btn", {kRefreshSize, kRefreshSize});
    note_item("refresh_btn");
    const Image picture = context.resources.images->get(
        state.dark ? "refresh_icon_dark_theme.svg" : "refresh_icon_white_theme.svg");
    ImGui::GetWindowDrawList()->AddImage(picture.texture, min,
                                         min + ImVec2{kRefreshSize, kRefreshSize});
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        text(context.resources.fonts, FontFamily::MulishMedium, 16, context.palette.body_text,
             "Sertifikaları Yenile");
        ImGui::EndTooltip();
    }
    if (clicked) {
        refresh_certificates(state);
    }
    // The row is as high as the button's spot, then 10 pixels of space.
    ImGui::SetCursorScreenPos({row.x, std::max(text_bottom, row.y + kRefreshSize) + 10});
}

void draw_card_content(DrawContext& context, const corvane::CertificateInfo& certificate) {
    const AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    auto& images = *context.resources.images;

    ImGui::Dummy({9.25F, 0});
    ImGui::SameLine(0, 0);
    ImGui::BeginGroup();
    space(5.5F);
    ImGui::Image(
        images
            .get(state.dark ? "usb_icon_dark_theme_halden.svg" : "usb_icon_white_theme_halden.svg")
            .texture,
        {27.75F, 17.25F});
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    text(fonts, FontFamily::MulishRegular, 15, state.dark ? kDarkCardTitle : palette.brand,
         certificate_card_title(certificate.subject));
    space(6);
    text(fonts, FontFamily::MulishMedium, 10, palette.secondary_text,
         token_description(certificate, state.tokens));
    ImGui::EndGroup();

    space(20);
    separator_line();
    space(20);

    // The driver row is the same on every card: nothing is checked.
    constexpr float kRowHeight = 24;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float text_offset = (kRowHeight - fonts.get(FontFamily::MulishMedium, 15)->FontSize) / 2;
    ImGui::SetCursorScreenPos({row.x, row.y + text_offset});
    text(fonts, FontFamily::MulishMedium, 15, palette.body_text, "Sürücü durumu:");
    ImGui::SameLine(0, 5);
    ImGui::Dummy({30, 0});
    ImGui::SameLine(0, 5);
    text(fonts, FontFamily::MulishMedium, 15, palette.body_text, "Kurulu");
    ImGui::SameLine(0, 5);
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, row.y});
    ImGui::Image(images.get("green_square_check.svg").texture, {kRowHeight, kRowHeight});
    ImGui::SetCursorScreenPos({row.x, row.y + kRowHeight});

    space(20);
    separator_line();
    space(20);

    const auto field = [&](std::string_view heading, std::string_view value) {
        text(fonts, FontFamily::MulishRegular, 14, palette.body_text, heading);
        text(fonts, FontFamily::MulishRegular, 14, palette.body_text, value);
    };
    field("Sertifika Türü:", certificate_kind_text(certificate));
    space(35);
    field("Sertifika Sahibi:", certificate_owner_name(certificate.subject));
    space(35);
    field("Üretici:", certificate_issuer_name(certificate.issuer));
    space(35);
    field("Sertifika Bitiş Tarihi:", certificate.not_after);
}

// Card `index` with its top-left corner at `origin` (screen position).
void draw_card(DrawContext& context, std::size_t index, ImVec2 origin) {
    const ImVec2 max = origin + kCardSize;
    ImDrawList* list = ImGui::GetWindowDrawList();
    framed_rect(list, origin, max, context.palette, 20, context.palette.surface);

    // The card's room in the layout; not interactive, so the card does not react to clicks.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(kCardSize);
    note_item("certificate_area_" + std::to_string(index));

    ImGui::SetCursorScreenPos(origin + ImVec2{kCardMargin, kCardMargin});
    ImGui::PushID(static_cast<int>(index));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kCardContent.x);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 0});
    ImGui::BeginGroup();
    draw_card_content(context, context.state.certificates[index]);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    ImGui::PopTextWrapPos();
    ImGui::PopID();

    if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(origin, max)) {
        list->AddRect(origin, max, imgui_color(context.palette.brand), 25, 0, 3);
    }
}

void draw_cards(DrawContext& context) {
    const std::size_t count = context.state.certificates.size();
    if (count <= kCardsInView) {
        // Straight on the panel, so dragging the background between them still moves the window.
        for (std::size_t i = 0; i < count; ++i) {
            draw_card(context, i, kFirstCard + ImVec2{kCardStep * static_cast<float>(i), 0});
        }
        return;
    }
    ImGui::SetCursorScreenPos(kScrollRegionMin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::BeginChild("certificate_cards", kScrollRegionSize, false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    // The wheel turns the row: there is nothing to scroll vertically.
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsWindowHovered() && io.MouseWheel != 0 && !io.KeyShift) {
        ImGui::SetScrollX(ImGui::GetScrollX() - io.MouseWheel * kWheelStep);
    }
    const ImVec2 first = kFirstCard - kScrollRegionMin;
    for (std::size_t i = 0; i < count; ++i) {
        ImGui::SetCursorPos(first + ImVec2{kCardStep * static_cast<float>(i), 0});
        draw_card(context, i, ImGui::GetCursorScreenPos());
    }
    // Room after the last card for its shadow and outline.
    ImGui::SetCursorPos(
        first + ImVec2{kCardStep * static_cast<float>(count - 1) + kCardSize.x + first.x, 0});
    ImGui::Dummy({0, 0});
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace

void draw_certificates_page(DrawContext& context) {
    draw_header(context);
    if (context.state.cards_pending) {
        text(context.resources.fonts, FontFamily::MulishRegular, 24, context.palette.body_text,
             "Kartlar okunuyor…");
    } else if (context.state.certificates.empty()) {
        text(context.resources.fonts, FontFamily::MulishRegular, 24, context.palette.body_text,
             "-Takılı kart bulunamadı!");
    }
    draw_cards(context);
}

}  // namespace tarnwell::app
