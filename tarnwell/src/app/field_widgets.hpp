#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "app/pages.hpp"
#include "app/pin_text.hpp"

// The framed input widgets: the PIN rows of the signing dialog and the PIN change page, and the
// fold-out selector that picks a card or a certificate.
namespace tarnwell::app {

// The frame of the fields: drop shadow, `field_fill`, thin outline, with radii of their own for the
// top and the bottom corners.
void field_frame(ImVec2 min, ImVec2 max, const Palette& palette, float top_radius,
                 float bottom_radius);

// Where a PIN row's eye toggle sits: beside the frame (PIN change page) or inside it, left of the
// text (signing dialog).
enum class EyePlacement { BesideFrame, InsideFrame };

struct PinRow {
    const char* id;     // the toolkit identifier; tests find "{id}/field" and "{id}/eye"
    const char* label;  // the line above the frame
    PinText& pin;
    bool& visible;
    EyePlacement eye = EyePlacement::BesideFrame;
    // While set, the field asks for the keyboard focus; cleared once it has it (a window that
    // has just appeared may need a frame or two before it can take it).
    bool* focus_request = nullptr;
};

// A labelled PIN row: the label, 5 pixels, the framed 300 × 40 field in Mulish-Regular 25 masked
// unless `visible`, and the eye toggle that flips `visible`. True when Enter was pressed in it.
bool pin_row(DrawContext& context, const PinRow& row);

// A header that names the chosen entry ("Seçiniz" when none) with an arrow, and while `open`, the
// list of `labels` below it. A click on the header flips `open`; a click on a line chooses it and
// folds the list. The chosen index of this frame, if a line was clicked.
std::optional<std::size_t> choice_selector(DrawContext& context, const char* header_id,
                                           std::span<const std::string> labels,
                                           std::optional<std::size_t> chosen, bool& open);

// The selector's width, for centring it.
inline constexpr float kChoiceSelectorWidth = 320 + 2 * 15;

}  // namespace tarnwell::app
