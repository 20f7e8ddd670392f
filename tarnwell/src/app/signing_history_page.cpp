#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace tarnwell::app {

void draw_signing_history_page(DrawContext& context) {
    text(context.resources.fonts, FontFamily::MulishBold, 22, context.palette.body_text, "İmza Geçmişi");
}

}  // namespace tarnwell::app
