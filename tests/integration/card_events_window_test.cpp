// The window follows the cards: a card put into a reader while a signing dialog is open is listed
// in it, without the user asking for a refresh.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "agent_with_card.hpp"
#include "common/hex.hpp"
#include "page_client.hpp"
#include "run_program.hpp"
#include "virtual_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until the agent's log holds `text`.
bool logged(const fs::path& log, std::string_view text, std::chrono::seconds patience = 20s) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(log) && test_support::read_file(log).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(CardEventsInTheWindow, ACardPutInWhileTheDialogIsOpenIsListedInIt) {
    if (!test_support::virtual_reader_possible()) {
        GTEST_SKIP() << "a reader of the test's own needs root";
    }
    test_support::VirtualReader reader;
    test_support::AgentWithCard setup(TARNWELL_BINARY, "Ilk Kart", "246810");
    const fs::path log = setup.tree().app() / "app_trace.log";
    auto agent = test_support::start_program(
        setup.tree().binary(), {}, setup.environment({{"PCSCLITE_CSOCK_NAME", reader.socket().string()}}));

    const auto page = test_support::page_once_listening(3857);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->receive(), R"({"info":"Bağlandı"})");
    page->send(R"({"hash":")" + common::hex_encode(std::vector<std::uint8_t>(32, 0x17)) + R"("})");
    EXPECT_EQ(page->receive(), R"({"info":"PIN veya Slot ID eksik, UI’dan bekleniyor..."})");
    // The dialog lists the cards anew when it opens.
    ASSERT_TRUE(logged(log, "PIN penceresi açıldı."));
    ASSERT_TRUE(logged(log, "Kart listesi yenilendi. certificates=1"));

    // A second card, which the modules show once they are asked again, comes with the reader's
    // card: that is what makes the window ask.
    test_support::add_signing_card(setup.hsm(), "Ikinci Kart", "135791");
    reader.insert_card();
    EXPECT_TRUE(logged(log, "Kart listesi yenilendi. certificates=2"));

    ::kill(agent.pid(), SIGTERM);
    EXPECT_TRUE(agent.wait_until(std::chrono::steady_clock::now() + 15s));
}

}  // namespace
