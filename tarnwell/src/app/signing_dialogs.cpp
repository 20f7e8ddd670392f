#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/field_widgets.hpp"
#include "app/pages.hpp"
#include "app/texts/certificate_card_texts.hpp"
#include "app/widgets.hpp"

// The dialogs of a signing: the PIN dialog that answers a waiting request, the result window and
// the no-card warning.
namespace tarnwell::app {

namespace {

constexpr Rgba kSuccessGreen = opaque(0x12A87A);
constexpr Rgba kDarkErrorHeading = opaque(0xD9AEC9);

// "Tamam" centred in the column; true when clicked.
bool centred_ok_button(DrawContext& context) {
    const float width = ImGui::GetContentRegionAvail().x;
    if (width > 150) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - 150) / 2 + 14);
    }
    return styled_button(context.resources.fonts, context.palette, "Tamam");
}

// The column of the result window and the no-card warning.
void message_column(DrawContext& context, const char* picture, Rgba heading_color,
                    std::string_view heading, std::string_view body) {
    const Fonts& fonts = context.resources.fonts;
    space(10);
    const Image image = context.resources.images->get(picture);
    const float scale = std::min(1.0F, 48.0F / std::max(image.size.x, image.size.y));
    centre_next(image.size.x * scale);
    ImGui::Image(image.texture, image.size * scale);
    space(10);
    centred_text(fonts, FontFamily::MulishBold, 22, heading_color, heading);
    space(10);
    ImGui::Separator();
    space(10);
    centred_wrapped_text(fonts, FontFamily::MulishRegular, 16, context.palette.body_text, body);
    space(30);
}

}  // namespace

void draw_pin_dialog(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    const Fonts& fonts = context.resources.fonts;
    const auto close = [&] {
        state.show_pin_dialog = false;
        state.certificate_list_open = false;
        state.focus_pin_field = false;
        state.pin.clear();
    };
    if (begin_dialog("New Window", palette, 360, 460)) {
        const std::string who = state.signing_origin
                                    ? *state.signing_origin + " imza istiyor."
                                    : "Bilgisayarınızdaki bir program imza istiyor.";
        wrapped_text(fonts, FontFamily::MulishMedium, 16, palette.body_text, who);
        space(10);
        if (state.certificates.empty()) {
            state.focus_pin_field = false;  // no field to take it
            wrapped_text(fonts, FontFamily::MulishRegular, 16, palette.body_text,
                         "Takılı e-imza bulunamadı. Lütfen e-imza kartınızı takın.");
            space(20);
            if (styled_button(fonts, palette, "İptal")) {
                close();
            }
        } else {
            state.selected_certificate =
                std::min(state.selected_certificate, state.certificates.size() - 1);
            if (state.certificates.size() > 1) {
                std::vector<std::string> labels;
                for (const corvane::CertificateInfo& certificate : state.certificates) {
                    labels.push_back(certificate_choice_label(certificate, state.tokens));
                }
                if (const auto clicked =
                        choice_selector(context, "certificate_combo_header", labels,
                                        state.selected_certificate, state.certificate_list_open)) {
                    state.selected_certificate = *clicked;
                }
                space(10);
            }
            const bool entered =
                pin_row(context, {.id = "pin", .label = "Pin Girin", .pin = state.pin,
                                  .visible = state.pin_visible, .eye = EyePlacement::InsideFrame,
                                  .focus_request = &state.focus_pin_field});
            space(20);
            bool confirmed = entered;
            if (ImGui::BeginTable("pin_buttons", 2)) {
                ImGui::TableNextColumn();
                ImGui::Indent(25);
                confirmed = styled_button(fonts, palette, "Onayla") || confirmed;
                ImGui::TableNextColumn();
                ImGui::Indent(25);
                if (styled_button(fonts, palette, "İptal")) {
                    close();
                }
                ImGui::EndTable();
            }
            if (confirmed && state.show_pin_dialog) {
                state.pin_sender.store(state.pin);
                state.slot_sender.store(state.certificates[state.selected_certificate].slot_id);
                close();
            }
        }
    }
    end_dialog();
}

void draw_result_window(DrawContext& context) {
    AppState& state = context.state;
    const Palette& palette = context.palette;
    if (begin_dialog("Result Window", palette, 300, 400)) {
        const char* picture = "green_square_check.svg";
        Rgba heading_color = palette.body_text;
        const char* heading = "Bilgi";
        std::string body;
        if (state.result) {
            body = state.result->text;
            if (state.result->kind == corvane::SignStatus::Kind::Success) {
                heading = "İşlem Başarılı";
                heading_color = kSuccessGreen;
            } else {
                heading = "İşlem Başarısız";
                heading_color = state.dark ? kDarkErrorHeading : palette.brand;
                picture = "error_icon_halden.svg";
            }
        }
        message_column(context, picture, heading_color, heading, body);
        if (centred_ok_button(context)) {
            state.show_result = false;
            state.result.reset();
        }
        space(5);
    }
    end_dialog();
}

void draw_no_card_warning(DrawContext& context) {
    AppState& state = context.state;
    if (begin_dialog("No Card Warning", context.palette, 300, 400)) {
        message_column(context, "error_icon_halden.svg", context.palette.body_text,
                       "Takılı E-imza Bulunamadı",
                       "Lütfen e-imza kartınızın takılı olduğundan emin olun ve sertifikalar "
                       "sayfasından yenileyin.");
        if (centred_ok_button(context)) {
            state.show_no_card = false;
        }
        space(5);
    }
    end_dialog();
}

}  // namespace tarnwell::app
