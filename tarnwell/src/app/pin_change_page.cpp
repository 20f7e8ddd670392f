#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <numbers>
#include <string>
#include <vector>

#include "app/pages.hpp"
#include "app/texts/owner_label.hpp"
#include "app/texts/pin_change_texts.hpp"
#include "app/widgets.hpp"

// The PIN change page: three PIN fields, the button that checks them and looks for cards, and the
// confirmation dialog in which the card is picked by its owner.
namespace tarnwell::app {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Item spacing is zero inside the page and the dialog, so every gap is exactly this.
void space(float height) { ImGui::Dummy({0, height}); }

// A rounded rectangle whose top and bottom corners have radii of their own.
void rounded_path(ImDrawList* list, ImVec2 min, ImVec2 max, float top, float bottom) {
    list->PathArcTo({min.x + top, min.y + top}, top, kPi, 1.5F * kPi);
    list->PathArcTo({max.x - top, min.y + top}, top, 1.5F * kPi, 2 * kPi);
    list->PathArcTo({max.x - bottom, max.y - bottom}, bottom, 0, 0.5F * kPi);
    list->PathArcTo({min.x + bottom, max.y - bottom}, bottom, 0.5F * kPi, kPi);
}

// The frame of the PIN fields and of the owner selector: shadow, fill, thin outline.
void field_frame(ImVec2 min, ImVec2 max, const Palette& palette, float top, float bottom) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 offset{palette.shadow.offset_x, palette.shadow.offset_y};
    rounded_path(list, min + offset, max + offset, top, bottom);
    list->PathFillConvex(imgui_color(palette.shadow.color));
    rounded_path(list, min, max, top, bottom);
    list->PathFillConvex(imgui_color(palette.field_fill));
    rounded_path(list, min, max, top, bottom);
    list->PathStroke(imgui_color(palette.border), ImDrawFlags_Closed, 1.0F);
}

float text_width(const Fonts& fonts, FontFamily family, float size, std::string_view line) {
    ImGui::PushFont(fonts.get(family, size));
    const float width = ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
    ImGui::PopFont();
    return width;
}

void centre_next(float column, float width) {
    if (column > width) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (column - width) / 2);
    }
}

void centred_text(const Fonts& fonts, float size, Rgba color, float column, std::string_view line) {
    centre_next(column, text_width(fonts, FontFamily::MulishRegular, size, line));
    text(fonts, FontFamily::MulishRegular, size, color, line);
}

// One labelled PIN row: the framed 300 × 40 field and, beside it, the eye that reveals the text.
void pin_row(DrawContext& context, const char* id, const char* label, std::string& pin,
             bool& visible) {
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    constexpr float kMargin = 15;
    constexpr float kFieldWidth = 300;
    constexpr float kFieldHeight = 40;
    constexpr float kEye = 24;
    constexpr float kBoxWidth = kFieldWidth + 2 * kMargin;
    constexpr float kBoxHeight = kFieldHeight + 2 * kMargin;

    ImGui::PushID(id);
    ImGui::Indent(5);
    text(fonts, FontFamily::MulishMedium, 15, palette.body_text, label);
    ImGui::Unindent(5);
    space(5);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    field_frame(origin, origin + ImVec2{kBoxWidth, kBoxHeight}, palette, 10, 5);

    ImFont* font = fonts.get(FontFamily::MulishRegular, 25);
    ImGui::SetCursorScreenPos(origin + ImVec2{kMargin, kMargin});
    ImGui::PushFont(font);
    // The frame padding makes the field exactly 40 high whatever size the font came in.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        {6, std::max(0.0F, (kFieldHeight - font->FontSize) / 2)});
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, imgui_color(palette.brand));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, imgui_color({0x3A, 0x8F, 0xD9, 90}));
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::InputText("##field", &pin, visible ? 0 : ImGuiInputTextFlags_Password);
    note_item(std::string(id) + "/field");
    if (ImGui::IsItemActive()) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            imgui_color(palette.accent_blue), 0, 0, 1.0F);
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    ImGui::PopFont();

    ImGui::SetCursorScreenPos(origin + ImVec2{kBoxWidth + 5, (kBoxHeight - kEye) / 2});
    const bool dark = context.state.dark;
    const char* picture = visible ? (dark ? "mdi_eye-offlight_halden.svg" : "mdi_eye-off_halden.svg")
                                  : (dark ? "mdi_eyelight_halden.svg" : "mdi_eye_halden.svg");
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0);
    if (ImGui::ImageButton(context.resources.images->get(picture).texture, {kEye, kEye}, {0, 0},
                           {1, 1}, 0)) {
        visible = !visible;
    }
    note_item(std::string(id) + "/eye");
    ImGui::PopStyleColor(3);

    // The whole row as one layout item, so the column below starts under the frame.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({kBoxWidth + 5 + kEye, kBoxHeight});
    ImGui::PopID();
}

// "Pin Değiştir": refuse what needs no card, else look for cards and ask which one.
void request_pin_change(AppState& state) {
    if (auto refusal = pin_change_refusal(state.old_pin, state.new_pin, state.new_pin_confirm)) {
        state.result = corvane::SignStatus::error(std::move(*refusal));
        state.show_result = true;
        return;
    }
    // A failed scan means the same to the user as no card: its texts are not shown.
    std::vector<corvane::TokenSlotInfo> tokens;
    if (state.card.scan_tokens) {
        tokens = state.card.scan_tokens().data.value_or(std::vector<corvane::TokenSlotInfo>{});
    }
    if (tokens.empty()) {
        state.pin_change_targets.clear();
        state.pin_change_choice.reset();
        state.result = corvane::SignStatus::error(std::string(kInsertCardText));
        state.show_result = true;
        return;
    }
    state.pin_change_targets = std::move(tokens);
    state.pin_change_choice = state.pin_change_targets.front().slot_id;
    state.owner_list_open = false;
    state.show_pin_change_confirm = true;
}

// "Değiştir": one PIN change on the chosen card; only success clears the fields.
void submit_pin_change(AppState& state) {
    if (!state.pin_change_choice || !state.card.change_pin) {
        state.result = corvane::SignStatus::error(std::string(kInsertCardText));
    } else {
        const auto outcome =
            state.card.change_pin(*state.pin_change_choice, state.old_pin, state.new_pin);
        state.result = pin_change_outcome(outcome);
        if (outcome.errors.empty()) {
            state.old_pin.clear();
            state.new_pin.clear();
            state.new_pin_confirm.clear();
        }
    }
    state.show_result = true;
}

// The header that names the chosen owner and, unfolded, the list of owners to choose from.
void owner_selector(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    constexpr float kInner = 320;
    constexpr float kCell = 22;
    constexpr float kTextCell = 298;

    constexpr float kHeaderMargin = 15;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 header_size{kInner + 2 * kHeaderMargin, kCell + 2 * kHeaderMargin};
    field_frame(origin, origin + header_size, palette, 12, 8);
    if (ImGui::InvisibleButton("pin_change_combo_header", header_size)) {
        state.owner_list_open = !state.owner_list_open;
    }
    note_item("pin_change_combo_header");

    const ImVec2 cell = origin + ImVec2{kHeaderMargin, kHeaderMargin};
    ImFont* small = fonts.get(FontFamily::MulishRegular, 12);
    ImGui::PushClipRect(cell, cell + ImVec2{kTextCell, kCell}, true);
    ImGui::SetCursorScreenPos({cell.x, cell.y + (kCell - small->FontSize) / 2});
    text(fonts, FontFamily::MulishRegular, 12, palette.body_text,
         owner_selector_text(state.pin_change_targets, state.pin_change_choice));
    ImGui::PopClipRect();
    const ImVec2 arrow = cell + ImVec2{kTextCell + kCell / 2, kCell / 2};
    const float tip = state.owner_list_open ? -3.5F : 3.5F;
    ImGui::GetWindowDrawList()->AddTriangleFilled({arrow.x - 5, arrow.y - tip},
                                                  {arrow.x + 5, arrow.y - tip},
                                                  {arrow.x, arrow.y + tip},
                                                  imgui_color(palette.accent_blue));
    ImGui::SetCursorScreenPos({origin.x, origin.y + header_size.y});

    if (!state.owner_list_open) {
        return;
    }
    space(4);
    constexpr float kListMargin = 12;
    constexpr float kLineGap = 4;
    const auto count = static_cast<float>(state.pin_change_targets.size());
    const float list_height = count * small->FontSize + (count - 1) * kLineGap + 2 * kListMargin;
    const ImVec2 list_origin = ImGui::GetCursorScreenPos();
    field_frame(list_origin, list_origin + ImVec2{kInner + 2 * kListMargin, list_height}, palette,
                12, 8);
    ImGui::PushFont(small);
    ImGui::PushStyleColor(ImGuiCol_Text, imgui_color(palette.body_text));
    for (std::size_t i = 0; i < state.pin_change_targets.size(); ++i) {
        const corvane::TokenSlotInfo& token = state.pin_change_targets[i];
        const std::string label = owner_label(token);
        ImGui::SetCursorScreenPos(
            list_origin + ImVec2{kListMargin, kListMargin + static_cast<float>(i) *
                                                                  (small->FontSize + kLineGap)});
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(label.c_str(), state.pin_change_choice == token.slot_id, 0,
                              {kInner, 0})) {
            state.pin_change_choice = token.slot_id;
            state.owner_list_open = false;
        }
        note_item(label);
        ImGui::PopID();
    }
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SetCursorScreenPos({list_origin.x, list_origin.y + list_height});
}

}  // namespace

void draw_pin_change_page(DrawContext& context) {
    AppState& state = context.state;
    const Fonts& fonts = context.resources.fonts;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImGui::BeginGroup();
    text(fonts, FontFamily::MulishRegular, 28, context.palette.brand, "Pin Değiştirme");
    space(40);
    pin_row(context, "old_pin", "Eski Pin", state.old_pin, state.old_pin_visible);
    space(20);
    pin_row(context, "new_pin", "Yeni Pin", state.new_pin, state.new_pin_visible);
    space(20);
    pin_row(context, "new_pin_confirm", "Yeni Pin Onayla", state.new_pin_confirm,
            state.confirm_visible);
    space(25);
    if (styled_button(fonts, context.palette, "Pin Değiştir")) {
        request_pin_change(state);
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

void draw_pin_change_confirm(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    bool submit = false;
    bool close = false;
    if (begin_dialog("Pin Confirm Window", palette, 300, 400)) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
        const float column = std::clamp(ImGui::GetContentRegionAvail().x, 300.0F, 400.0F);
        space(10);
        centred_text(fonts, 22, palette.body_text, column, "PIN Değişikliğini Onaylıyor musunuz?");
        space(10);
        ImGui::Separator();
        space(10);
        wrapped_text(fonts, FontFamily::MulishRegular, 16, palette.body_text,
                     "E-İmza kartınızın PIN kodunu değiştirmek üzeresiniz. Devam etmek "
                     "istediğinize emin misiniz?");
        if (state.pin_change_targets.size() > 1) {
            space(12);
            centred_text(fonts, 14, palette.body_text, column,
                         "PIN'i değiştirilecek sertifika sahibini seçiniz:");
            space(6);
            centre_next(column, 320 + 2 * 15);
            owner_selector(context);
        } else if (state.pin_change_targets.size() == 1) {
            space(12);
            centred_text(fonts, 16, palette.body_text, column,
                         "Sertifika Sahibi : " + owner_label(state.pin_change_targets.front()));
        }
        space(10);

        // "Değiştir" sits 23 pixels down in its own column; the row centres both vertically.
        constexpr float kButtonHeight = 40;
        constexpr float kRowHeight = 23 + kButtonHeight;
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const float left = row.x + (column > 270 ? (column - 270) / 2 : 0);
        ImGui::SetCursorScreenPos({left, row.y + 23});
        submit = styled_button(fonts, palette, "Değiştir");
        ImGui::SetCursorScreenPos(
            {ImGui::GetItemRectMax().x + 10, row.y + (kRowHeight - kButtonHeight) / 2});
        close = styled_button(fonts, palette, "Vazgeç");
        ImGui::SetCursorScreenPos(row);
        ImGui::Dummy({0, kRowHeight});
        space(5);
        ImGui::PopStyleVar();
    }
    end_dialog();
    if (submit) {
        submit_pin_change(state);
    }
    if (submit || close) {
        state.show_pin_change_confirm = false;
        state.owner_list_open = false;
    }
}

}  // namespace tarnwell::app
