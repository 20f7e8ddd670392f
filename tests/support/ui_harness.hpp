#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/draw_app.hpp"
#include "app/theme_fade.hpp"
#include "app/ui_resources.hpp"

// The window's frames without a window or a GPU: a toolkit context of its own with the embedded
// fonts, pictures that are only names, and simulated mouse and keyboard input.
namespace test_support {

class UiHarness {
  public:
    UiHarness();
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // One frame as the window runs it: messages from other threads first, then draw_app with
    // the palette and theme fade of the state's theme. `seconds` is the time since the last one.
    tarnwell::app::FramePointer frame(tarnwell::app::AppState& state, float seconds = 1.0F / 60);
    // A few frames, for the toolkit to settle after a change.
    void frames(tarnwell::app::AppState& state, int count);

    // Clicks the centre of the item noted as `key` ("{window}/{label}") in the last frame.
    // False when there was no such item.
    bool click(tarnwell::app::AppState& state, std::string_view key);
    void click_at(tarnwell::app::AppState& state, ImVec2 point);
    // Types `text` into the focused field; `enter` presses Enter afterwards.
    void type(tarnwell::app::AppState& state, std::string_view text, bool enter = false);
    // Presses and releases `key` (Enter, Backspace, Tab or Escape) over two frames.
    void press(tarnwell::app::AppState& state, ImGuiKey key);

    // Whether the item was drawn in the last frame.
    [[nodiscard]] bool drawn(std::string_view key) const;
    // The texts drawn in the last frame in `window` ("" for all).
    [[nodiscard]] std::vector<std::string> texts(std::string_view window = "") const;
    // The colour a text was drawn in during the last frame.
    [[nodiscard]] std::optional<tarnwell::app::Rgba> text_color(std::string_view text) const;
    [[nodiscard]] float fade() const { return fade_.value(); }
    // The names of the pictures drawn in the last frame.
    [[nodiscard]] std::vector<std::string> pictures() const;

  private:
    ImGuiContext* context_;
    tarnwell::app::UiResources resources_;
    tarnwell::app::ThemeFade fade_;
};

}  // namespace test_support
