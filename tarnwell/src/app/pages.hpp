#pragma once

#include "app/app_state.hpp"
#include "app/palette.hpp"
#include "app/ui_resources.hpp"

// The pages and dialogs draw_app composes; each draws into the current toolkit window.
namespace tarnwell::app {

struct DrawContext {
    AppState& state;
    UiResources& resources;
    const Palette& palette;
};

void draw_home_page(DrawContext& context);
void draw_certificates_page(DrawContext& context);
void draw_pin_change_page(DrawContext& context);
void draw_signing_history_page(DrawContext& context);
void draw_approved_sites_page(DrawContext& context);

void draw_pin_dialog(DrawContext& context);
void draw_result_window(DrawContext& context);
void draw_no_card_warning(DrawContext& context);
void draw_pin_change_confirm(DrawContext& context);
void draw_update_dialog(DrawContext& context);
void draw_consent_dialog(DrawContext& context);
// The first start-up notice, over the page, with a button that dismisses it.
void draw_notice_banner(DrawContext& context);

}  // namespace tarnwell::app
