// A PIN in use lives only in memory that core dumps leave out, and the copies made on its way
// there are wiped. The real agent and its worker are dumped (gcore) while the card checks the PIN
// (the mock module hangs in C_Login), once with the PIN sent by a page and once with the PIN
// typed into the window; neither dump may hold the PIN in any form the program handled it in,
// while both hold the hash being signed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.hpp"
#include "common/process.hpp"
#include "agent_with_mock_card.hpp"
#include "page_client.hpp"
#include "pcscd.hpp"
#include "run_program.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPin = "58203917";
// The hash the page asks to have signed: 32 bytes no PIN form can be mistaken for.
const std::vector<std::uint8_t> kHash = {0xc3, 0x1e, 0x5a, 0x77, 0x90, 0x02, 0xe4, 0x6b,
                                         0x18, 0xd9, 0xa0, 0x3f, 0x55, 0x81, 0x2c, 0xb6,
                                         0x4e, 0x07, 0xf1, 0x9d, 0x6a, 0x33, 0xc8, 0x12,
                                         0xbb, 0x70, 0x0e, 0xe9, 0x24, 0x5f, 0x86, 0xd1};

// Every form of the PIN a process of ours might hold: as typed, as the toolkit's wide
// characters, and hex-encoded.
std::vector<std::pair<std::string, std::string>> pin_forms() {
    const std::string pin = kPin;
    std::string wide;
    for (const char c : pin) {
        wide += c;
        wide += '\0';
    }
    return {{"as typed", pin},
            {"UTF-16", wide},
            {"hex", common::hex_encode(std::vector<std::uint8_t>(pin.begin(), pin.end()))}};
}

std::string bytes_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class PinCoreDumpTest : public testing::Test {
  protected:
    void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
        // Its shadow memory is terabytes of address space, which a debugger's dump writes out.
        GTEST_SKIP() << "no core dumps of a program built with AddressSanitizer";
#endif
        ASSERT_TRUE(test_support::ensure_pcscd_running());
        // Any PIN will do: the module keeps no copy of the one it is given, and never answers.
        card_.emplace(TARNWELL_BINARY, "hang.C_Login=1");
    }

    // The agent started, and a page it has greeted.
    std::unique_ptr<test_support::PageClient> greeted_page() {
        card_->start();
        auto page = test_support::page_once_listening(3857);
        if (!page) {
            throw std::runtime_error("the agent never listened");
        }
        EXPECT_EQ(page->receive(), R"({"info":"Bağlandı"})");
        return page;
    }

    // Dumps the process `pid` as a debugger would, honouring what the process left out.
    std::string dump(pid_t pid, const std::string& name) {
        const auto prefix = dumps_ / name;
        const auto run = test_support::run_program(test_support::find_tool("gcore"),
                                                   {"-o", prefix.string(), std::to_string(pid)},
                                                   test_support::environment_with({}));
        const fs::path core = prefix.string() + "." + std::to_string(pid);
        EXPECT_TRUE(fs::exists(core)) << run.out << run.err;
        return fs::exists(core) ? test_support::read_file(core) : std::string();
    }

    // Dumps the agent and its worker while the card has the PIN, and looks in both.
    void expect_no_pin_in_the_dumps() {
        ASSERT_TRUE(test_support::appears_in(card_->calls(), "C_Login\n")) << "the card was never asked";
        const auto workers = card_->workers();
        ASSERT_EQ(workers.size(), 1U) << "the agent should have one worker";
        const std::pair<std::string, pid_t> processes[] = {{"agent", card_->agent().pid()},
                                                           {"worker", workers.front()}};
        for (const auto& [name, pid] : processes) {
            SCOPED_TRACE(name);
            const std::string core = dump(pid, name);
            ASSERT_FALSE(core.empty());
            EXPECT_NE(core.find(bytes_of(kHash)), std::string::npos)
                << "the dump lacks the hash being signed, so it shows nothing";
            for (const auto& [form, text] : pin_forms()) {
                EXPECT_EQ(core.find(text), std::string::npos) << "PIN " << form << " in the " << name << "'s dump";
            }
        }
    }

    std::optional<test_support::AgentWithMockCard> card_;
    test_support::TempFolder dumps_;
};

TEST_F(PinCoreDumpTest, APinSentByAPageIsInNeitherDump) {
    const auto page = greeted_page();
    page->send(R"({"hash":")" + common::hex_encode(kHash) + R"(","slot_id":"1","pin":")" + kPin + R"("})");
    expect_no_pin_in_the_dumps();
}

// Escaped, the PIN is unescaped by the JSON parsers (the service's and the worker's) in buffers of
// their own.
TEST_F(PinCoreDumpTest, APinAPageSendsEscapedIsInNeitherDump) {
    std::string escaped;
    for (const char c : std::string(kPin)) {
        escaped += "\\u003" + std::string(1, c);
    }
    const auto page = greeted_page();
    page->send(R"({"hash":")" + common::hex_encode(kHash) + R"(","slot_id":"1","pin":")" + escaped + R"("})");
    expect_no_pin_in_the_dumps();
}

TEST_F(PinCoreDumpTest, APinTypedIntoTheWindowIsInNeitherDump) {
    const auto page = greeted_page();
    page->send(R"({"hash":")" + common::hex_encode(kHash) + R"("})");
    EXPECT_EQ(page->receive(), R"({"info":"PIN veya Slot ID eksik, UI’dan bekleniyor..."})");
    // The dialog comes up focused on the PIN field and takes no answer in its first second.
    ASSERT_TRUE(test_support::appears_in(card_->tree().app() / "app_trace.log", "PIN penceresi açıldı."));
    std::this_thread::sleep_for(1100ms);
    const auto& display = card_->display();
    const std::string window = test_support::xdotool(display, {"search", "--sync", "--name", "^Halden"});
    test_support::xdotool(display, {"windowfocus", "--sync", window});
    test_support::xdotool(display, {"type", "--delay", "60", kPin});
    test_support::xdotool(display, {"key", "Return"});
    expect_no_pin_in_the_dumps();
}

}  // namespace
