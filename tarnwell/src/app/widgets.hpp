#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/palette.hpp"
#include "app/ui_resources.hpp"

// The pieces every page and dialog shares: texts in a family and size, spacing and centring, the
// product's button, the dialog frame and the modal overlay.
namespace tarnwell::app {

// Where the last item was drawn, kept per frame under "{window name}/{label}" so tests (and
// nothing else) can find a control to click. note_item() records the last submitted item.
void note_item(std::string_view label);
std::optional<ImRect> item_rect(std::string_view key);
void forget_items();
// The rectangles of the items noted this frame in `window`, other than `except`.
std::vector<ImRect> noted_rects(std::string_view window, std::string_view except);

// The texts drawn with text()/wrapped_text() this frame, in order, for the same purpose.
struct DrawnText {
    std::string window;
    std::string text;
    Rgba color;
};
const std::vector<DrawnText>& drawn_texts();

// One text line in `family` at `size` and `color`.
void text(const Fonts& fonts, FontFamily family, float size, Rgba color, std::string_view line);
// The same, wrapped at the available width, or where `wrap_at` says (an x position in the window).
void wrapped_text(const Fonts& fonts, FontFamily family, float size, Rgba color,
                  std::string_view line, float wrap_at = 0.0F);

// Vertical space of exactly `height` (the pages and dialogs set the item spacing to zero).
void space(float height);
// Moves the cursor so that an item `width` wide sits in the middle of the available width.
void centre_next(float width);
// One line, centred in the available width.
void centred_text(const Fonts& fonts, FontFamily family, float size, Rgba color,
                  std::string_view line);
// Wrapped at the available width, each line centred.
void centred_wrapped_text(const Fonts& fonts, FontFamily family, float size, Rgba color,
                          std::string_view text);

// The product's button: Mulish-Medium 16, at least 120 × 40, corner radius 12, a thin dark
// outline, `button_idle` at rest and `brand` while hovered or pressed. True when clicked.
bool styled_button(const Fonts& fonts, const Palette& palette, const char* label,
                   ImVec2 minimum = {120, 40});

// A dialog: anchored at the window's centre over the overlay, not movable, no title bar, the
// shared frame (surface fill, border, radius 20, inner margin 15). Call end_dialog() afterwards
// whatever this returns.
bool begin_dialog(const char* id, const Palette& palette, float min_width = 0,
                  float max_width = 0);
void end_dialog();

// The overlay under the dialogs: covers the whole window, takes every click, dims the pages.
void modal_overlay();

// The fill of a rectangle with a drop shadow and outline in the palette's style.
void framed_rect(ImDrawList* list, ImVec2 min, ImVec2 max, const Palette& palette, float rounding,
                 Rgba fill);

}  // namespace tarnwell::app
