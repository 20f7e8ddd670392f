/*
 * Feeds menu ids to the handler built by post_tray_events and collects what it posts in a vector,
 * so an unknown id shows up as an empty vector. Matching is exact: a different case or a trailing
 * space is enough for an id to be dropped.
 */
#include "tray/tray_events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

// Menu choices become the window loop's events; anything else the menu could send is dropped.
namespace {

using tarnwell::app::LoopEvent;

TEST(TrayEvents, EachMenuIdPostsItsEventAndNothingElsePostsAny) {
    struct Case {
        std::string_view id;
        std::optional<LoopEvent> posted;
    };
    const Case cases[] = {
        {"tray_show", LoopEvent::TrayShow}, {"tray_hide", LoopEvent::TrayHide},
        {"tray_quit", LoopEvent::TrayQuit}, {"", std::nullopt},
        {"tray_Show", std::nullopt},        {"tray_show ", std::nullopt},
        {"tray_minimize", std::nullopt},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so an event cannot carry over into the next check.
        std::vector<LoopEvent> events;
        const auto handler = tarnwell::post_tray_events([&](LoopEvent e) { events.push_back(e); });
        handler(c.id);
        if (c.posted) {
            // Comparing whole vectors also catches an event posted twice.
            EXPECT_EQ(events, std::vector{*c.posted}) << c.id;
        } else {
            EXPECT_TRUE(events.empty()) << c.id;
        }
    }
}

}  // namespace
