#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/dialog_arming.hpp"
#include "app/widgets.hpp"
#include "corvane/ui_bridge.hpp"
#include "ui_harness.hpp"

// The origin question's dialog: its buttons take no click during its first second on screen, so
// a click a page timed to the moment it asks lands on nothing; Escape refuses at any time.
namespace {

using tarnwell::app::AppState;
using tarnwell::app::DialogArming;
using test_support::UiHarness;

struct Window {
    Window()
        : bridge(corvane::make_ui_bridge()),
          service(bridge.service),
          state(tarnwell::app::make_app_state({}, {}, std::move(bridge.window), std::nullopt, {})) {
        state.show_no_card = false;
    }

    // Asks about `origin`; the answer, once given, lands in `answer`.
    void ask(const std::string& origin, std::optional<bool>& answer) {
        ASSERT_TRUE(service.consent->send({origin, [&answer](bool allowed) { answer = allowed; }}));
    }

    corvane::UiBridge bridge;
    corvane::UiBridgeServiceEnds service;
    AppState state;
    UiHarness ui;
};

const std::string kAllow = "Consent Window/İzin Ver";
const std::string kRefuse = "Consent Window/Reddet";

TEST(DialogArming, ArmsAWholeDelayAfterItFirstShowsAndStartsOverAfterReset) {
    DialogArming arming;
    EXPECT_FALSE(arming.armed(100));
    arming.shown(10);
    arming.shown(10.5);  // shown again in later frames: the wait goes on
    EXPECT_FALSE(arming.armed(10.99));
    EXPECT_TRUE(arming.armed(10 + DialogArming::kDelaySeconds));
    arming.reset();
    EXPECT_FALSE(arming.armed(20));
    arming.shown(20);
    EXPECT_FALSE(arming.armed(20.5));
    EXPECT_TRUE(arming.armed(21));
}

TEST(ConsentDialog, EitherButtonDoesNothingDuringTheFirstSecondAndAnswersAfter) {
    for (const auto& [button, allowed] : {std::pair{kAllow, true}, std::pair{kRefuse, false}}) {
        Window window;
        auto& ui = window.ui;
        auto& state = window.state;
        std::optional<bool> answer;
        window.ask("https://yeni.example", answer);
        ui.frames(state, 2);
        // Shown waiting: dimmed, with "…" after the label.
        EXPECT_TRUE(ui.drawn(button + " …")) << button;

        ASSERT_TRUE(ui.click(state, button));
        ui.frame(state, 0.8F);
        ASSERT_TRUE(ui.click(state, button));  // still under a second after it came up
        EXPECT_EQ(answer, std::nullopt) << button;
        EXPECT_TRUE(state.consent.has_value()) << button;

        ui.frame(state, 0.1F);
        EXPECT_FALSE(ui.drawn(button + " …")) << button;
        ASSERT_TRUE(ui.click(state, button));
        EXPECT_EQ(answer, allowed) << button;
        EXPECT_FALSE(state.consent.has_value()) << button;
    }
}

// A press that began while the buttons were waiting is not a click when released after they arm.
TEST(ConsentDialog, APressFromBeforeTheButtonsArmDoesNotAnswer) {
    Window window;
    auto& ui = window.ui;
    auto& state = window.state;
    std::optional<bool> answer;
    window.ask("https://yeni.example", answer);
    ui.frames(state, 2);
    const auto button = tarnwell::app::item_rect(kAllow);
    ASSERT_TRUE(button);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = button->GetCenter();
    ui.frame(state);
    io.MouseDown[0] = true;
    ui.frame(state);
    ui.frame(state, 1.5F);
    io.MouseDown[0] = false;
    ui.frames(state, 2);
    EXPECT_EQ(answer, std::nullopt);

    ASSERT_TRUE(ui.click(state, kAllow));
    EXPECT_EQ(answer, true);
}

// The question after an answer gets a dialog that waits again, even when it comes up in the very
// next frame: a double click must not answer it.
TEST(ConsentDialog, TheNextQuestionWaitsItsOwnSecond) {
    Window window;
    auto& ui = window.ui;
    auto& state = window.state;
    std::optional<bool> first;
    std::optional<bool> second;
    window.ask("https://birinci.example", first);
    window.ask("https://ikinci.example", second);
    ui.frames(state, 2);
    ui.frame(state, 1.0F);
    ASSERT_TRUE(ui.click(state, kAllow));
    EXPECT_EQ(first, true);
    ASSERT_TRUE(state.consent.has_value());
    EXPECT_EQ(state.consent->origin, "https://ikinci.example");

    ASSERT_TRUE(ui.click(state, kAllow));
    EXPECT_EQ(second, std::nullopt);
    ui.frame(state, 1.0F);
    ASSERT_TRUE(ui.click(state, kRefuse));
    EXPECT_EQ(second, false);
}

TEST(ConsentDialog, EscapeRefusesAtOnce) {
    Window window;
    auto& ui = window.ui;
    auto& state = window.state;
    std::optional<bool> answer;
    window.ask("https://yeni.example", answer);
    ui.frames(state, 2);
    ui.press(state, ImGuiKey_Escape);
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(state.consent.has_value());
}

}  // namespace
