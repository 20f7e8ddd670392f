/*
 * Builds the shared texts, buttons, dialogs and overlay on the toolkit's style stacks, with
 * matching pops for the pushes. The text functions and note_item() also record what was drawn in
 * two process-wide stores, which the lookups read and forget_items() empties. Within a frame,
 * modal_overlay() must come before begin_dialog(), which raises its window over the overlay and
 * paints its shadow into the overlay's draw list. A begin_dialog() leaves its styles pushed until
 * end_dialog().
 */
#include "app/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <map>
#include <string>

namespace tarnwell::app {

namespace {

// The overlay's own window; dialogs draw their shadows into its list, which lies just below them.
constexpr const char* kOverlayName = "popup_overlay";

// The transparent std::less<> lets item_rect() search with a string_view without building a
// string.
std::map<std::string, ImRect, std::less<>>& noted_items() {
    static std::map<std::string, ImRect, std::less<>> items;
    return items;
}

// Kept in drawing order, duplicates included, unlike the map above, where a repeated key
// overwrites.
std::vector<DrawnText>& texts_drawn() {
    static std::vector<DrawnText> texts;
    return texts;
}

// Files the line under the current window, so call it before that window ends. The text is copied,
// so the caller's buffer need not last.
void note_text(std::string_view line, Rgba color) {
    texts_drawn().push_back({ImGui::GetCurrentWindow()->Name, std::string(line), color});
}

}  // namespace

// A reference to the live store: later texts append to it and forget_items() empties it, so copy
// what must last.
const std::vector<DrawnText>& drawn_texts() { return texts_drawn(); }

// Call it right after the item, before another one replaces the toolkit's last-item rectangle. The
// label is kept whole, "##" suffix included, and a label repeated in one window keeps only its
// latest rectangle.
void note_item(std::string_view label) {
    std::string key = ImGui::GetCurrentWindow()->Name;
    key += '/';
    key += label;
    noted_items()[std::move(key)] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

std::optional<ImRect> item_rect(std::string_view key) {
    const auto found = noted_items().find(key);
    if (found == noted_items().end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<ImRect> noted_rects(std::string_view window, std::string_view except) {
    std::vector<ImRect> rects;
    for (const auto& [key, rect] : noted_items()) {
        const std::string_view name(key);
        // The size test comes first so that the index stays in range. For window "main", "main/OK"
        // matches and leaves "OK" to compare with `except`, while "mainframe/OK" fails because its
        // fifth character is 'f'. "main/child/OK" also matches, leaving "child/OK".
        if (name.size() > window.size() && name.starts_with(window) && name[window.size()] == '/' &&
            name.substr(window.size() + 1) != except) {
            rects.push_back(rect);
        }
    }
    return rects;
}

// Until this runs, a control that is no longer drawn keeps its old rectangle and texts pile up.
void forget_items() {
    noted_items().clear();
    texts_drawn().clear();
}

void text(const Fonts& fonts, FontFamily family, float size, Rgba color, std::string_view line) {
    ImGui::PushFont(fonts.get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, imgui_color(color));
    // The end is passed explicitly because a string_view need not be null-terminated.
    ImGui::TextUnformatted(line.data(), line.data() + line.size());
    note_text(line, color);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void wrapped_text(const Fonts& fonts, FontFamily family, float size, Rgba color,
                  std::string_view line, float wrap_at) {
    ImGui::PushFont(fonts.get(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, imgui_color(color));
    ImGui::PushTextWrapPos(wrap_at);
    ImGui::TextUnformatted(line.data(), line.data() + line.size());
    // Recorded as one entry, without the breaks that wrapping made.
    note_text(line, color);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void space(float height) { ImGui::Dummy({0, height}); }

void centre_next(float width) {
    const float room = ImGui::GetContentRegionAvail().x;
    // With 400 of room and a width of 100 the cursor moves 150. Something too wide stays at the
    // left edge and overflows to the right only.
    if (room > width) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - width) / 2);
    }
}

void centred_text(const Fonts& fonts, FontFamily family, float size, Rgba color,
                  std::string_view line) {
    ImGui::PushFont(fonts.get(family, size));
    // Measured in the font text() will push again; another font or size would put the line off
    // centre.
    centre_next(ImGui::CalcTextSize(line.data(), line.data() + line.size()).x);
    ImGui::PopFont();
    text(fonts, family, size, color, line);
}

void centred_wrapped_text(const Fonts& fonts, FontFamily family, float size, Rgba color,
                          std::string_view paragraphs) {
    ImFont* font = fonts.get(family, size);
    const float room = ImGui::GetContentRegionAvail().x;
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, imgui_color(color));
    const auto line = [&](const char* begin, const char* end) {
        // Trailing spaces would count in the width and push the visible words left of centre.
        while (end > begin && end[-1] == ' ') {
            --end;
        }
        centre_next(ImGui::CalcTextSize(begin, end).x);
        ImGui::TextUnformatted(begin, end);
    };
    // The toolkit wraps paragraph by paragraph: explicit line breaks first.
    const char* const text_end = paragraphs.data() + paragraphs.size();
    for (const char* paragraph = paragraphs.data();;) {
        const char* paragraph_end = std::find(paragraph, text_end, '\n');
        const char* at = paragraph;
        // Runs at least once, so an empty paragraph still takes a line's height: "a\n\nb" gives
        // three lines, the middle one blank.
        do {
            const char* wrap = font->CalcWordWrapPositionA(1.0F, at, paragraph_end, room);
            // A wrap position equal to `at` consumes nothing, and the loop would never end. Going
            // to the next space moves it on; if `at` is itself a space, the skip below does.
            if (wrap == at && at < paragraph_end) {
                wrap = std::find(at, paragraph_end, ' ');  // a word wider than the room overflows
            }
            line(at, wrap);
            at = wrap;
            // Spaces at a break belong to neither line. Skipping them also ends the loop when only
            // spaces remain, instead of adding a blank line.
            while (at < paragraph_end && *at == ' ') {
                ++at;
            }
        } while (at < paragraph_end);
        if (paragraph_end == text_end) {
            break;
        }
        paragraph = paragraph_end + 1;
    }
    note_text(paragraphs, color);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

bool styled_button(const Fonts& fonts, const Palette& palette, const char* label, ImVec2 minimum) {
    ImGui::PushFont(fonts.get(FontFamily::MulishMedium, 16));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 12.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
    ImGui::PushStyleColor(ImGuiCol_Border, imgui_color({0, 0, 0, 38}));
    ImGui::PushStyleColor(ImGuiCol_Button, imgui_color(palette.button_idle));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, imgui_color(palette.brand));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, imgui_color(palette.brand));
    ImGui::PushStyleColor(ImGuiCol_Text, imgui_color(palette.button_text));
    // `true` leaves a "##" suffix out of the width: "OK##2" measures as "OK", though it is noted
    // in full.
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // The minimum only ever grows: a label 150 wide with padding 4 gives 158 against a minimum of
    // 120.
    const ImVec2 size{std::max(minimum.x, label_size.x + 2 * padding.x),
                      std::max(minimum.y, label_size.y + 2 * padding.y)};
    const bool clicked = ImGui::Button(label, size);
    note_item(label);
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    return clicked;
}

void modal_overlay() {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Square: the window has no see-through corners that rounding would show.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, imgui_color({0, 0, 0, 100}));
    ImGui::Begin(kOverlayName, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Above the pages whatever was clicked last; the dialogs go above it in their turn.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

bool begin_dialog(const char* id, const Palette& palette, float min_width, float max_width) {
    const ImGuiIO& io = ImGui::GetIO();
    // Set on every frame with a centre pivot, so the dialog stays centred as its content resizes
    // it.
    ImGui::SetNextWindowPos({io.DisplaySize.x / 2, io.DisplaySize.y / 2}, ImGuiCond_Always,
                            {0.5F, 0.5F});
    // The 30 is twice the padding of 15 pushed below; change them together. A max_width of 400
    // allows a window of 430. At zero, min_width is ignored too.
    if (max_width > 0) {
        // The widths are the content's; the window adds its margins.
        ImGui::SetNextWindowSizeConstraints({min_width + 30, 0}, {max_width + 30, io.DisplaySize.y});
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {15, 15});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0F);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, imgui_color(palette.surface));
    ImGui::PushStyleColor(ImGuiCol_Border, imgui_color(palette.border));
    const bool open = ImGui::Begin(id, nullptr,
                                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Raised on every call, so of several dialogs the one begun last is on top.
    ImGui::BringWindowToDisplayFront(window);
    // The dialog's own list is clipped to its window, which would cut the shadow off. Before the
    // overlay has first been created the lookup gives null and no shadow is drawn.
    if (ImGuiWindow* overlay = ImGui::FindWindowByName(kOverlayName)) {
        const Shadow& shadow = palette.shadow;
        const ImVec2 offset{shadow.offset_x, shadow.offset_y};
        overlay->DrawList->AddRectFilled(window->Pos + offset, window->Pos + window->Size + offset,
                                         imgui_color(shadow.color), 20.0F);
    }
    return open;
}

// The counts mirror the pushes in begin_dialog(); a style added there needs its pop here.
void end_dialog() {
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
}

// Painted back to front: shadow, fill, outline. A translucent fill lets the shadow show through,
// and the list's current clip rectangle can cut off the offset part.
void framed_rect(ImDrawList* list, ImVec2 min, ImVec2 max, const Palette& palette, float rounding,
                 Rgba fill) {
    const ImVec2 offset{palette.shadow.offset_x, palette.shadow.offset_y};
    list->AddRectFilled(min + offset, max + offset, imgui_color(palette.shadow.color), rounding);
    list->AddRectFilled(min, max, imgui_color(fill), rounding);
    list->AddRect(min, max, imgui_color(palette.border), rounding, 0, 1.0F);
}

}  // namespace tarnwell::app
