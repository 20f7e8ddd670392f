#include "app/pages.hpp"

// Pages whose drawing is still to come: they show nothing yet.
namespace tarnwell::app {

void draw_certificates_page(DrawContext&) {}
void draw_pin_change_page(DrawContext&) {}
void draw_pin_change_confirm(DrawContext& context) { context.state.show_pin_change_confirm = false; }
void draw_update_dialog(DrawContext& context) { context.state.show_update = false; }

}  // namespace tarnwell::app
