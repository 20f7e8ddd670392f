// A signature a page makes with a PIN of its own does not pass unseen: the real agent announces it
// to the session's notification server and writes it into the user's signing journal, which never
// holds the PIN. A refused PIN is journaled and not announced.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agent_with_card.hpp"
#include "notification_server.hpp"
#include "pcscd.hpp"
#include "run_program.hpp"
#include "session_bus.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* kPin = "314159";
constexpr const char* kOrigin = "https://imza.example";

TEST(SigningNotice, APagesSignatureIsAnnouncedAndJournaledWithoutThePin) {
    ASSERT_TRUE(test_support::ensure_pcscd_running());
    test_support::PrivateSessionBus bus;
    test_support::NotificationServerStandIn server(bus.address(),
                                                   test_support::NotificationServerStandIn::Answer::Id);
    test_support::AgentWithCard setup(TARNWELL_BINARY, "Duyuru Karti", kPin);
    test_support::write_file(setup.tree().app() / "allowed_origins", std::string(kOrigin) + "\n");
    auto agent = test_support::start_program(
        setup.tree().binary(), {}, setup.environment({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));

    const auto page = test_support::page_once_listening(3857, {.host = "", .origin = kOrigin});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->receive(), R"({"info":"Bağlandı"})");
    EXPECT_TRUE(json::parse(setup.sign(*page, "Duyurulan belge", kPin)).as_object().contains("result"));
    const auto notice = server.next_call();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->summary, "https://imza.example imza attı · Deneme Kişi");
    EXPECT_TRUE(json::parse(setup.sign(*page, "Reddedilen belge", "000000")).as_object().contains("error"));
    EXPECT_EQ(server.next_call(2s), std::nullopt) << "a refused PIN was announced";
    page->close();
    ::kill(agent.pid(), SIGTERM);
    ASSERT_TRUE(agent.wait_until(std::chrono::steady_clock::now() + 10s));

    const fs::path journal = setup.tree().home() / ".local/share/Halden Imza Araci/signing_journal.jsonl";
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_EQ(fs::status(journal).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = test_support::read_file(journal);
    EXPECT_EQ(text.find(kPin), std::string::npos);
    EXPECT_EQ(text.find("000000"), std::string::npos);
    std::vector<json::object> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        entries.push_back(json::parse(line).as_object());
    }
    ASSERT_EQ(entries.size(), 2U) << text;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.at("origin"), kOrigin);
        EXPECT_EQ(entry.at("pin_source"), "page");
    }
    EXPECT_EQ(entries[0].at("success"), true);
    // The owner is the signing certificate's; a refused PIN names none.
    EXPECT_EQ(entries[0].at("owner"), "Deneme Kişi");
    EXPECT_EQ(entries[1].at("success"), false);
}

}  // namespace
