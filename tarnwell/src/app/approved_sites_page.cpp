#include "app/pages.hpp"
#include "app/widgets.hpp"

namespace tarnwell::app {

void draw_approved_sites_page(DrawContext& context) {
    text(context.resources.fonts, FontFamily::MulishBold, 22, context.palette.body_text, "İzinli Siteler");
}

}  // namespace tarnwell::app
