// PINs pass through the page protocol, the service, the window and the worker; none of them may
// write one down. The real agent signs with right and wrong PINs, its worker changes the PIN and
// refuses a wrong old one, and then every file the agent wrote and everything it printed is
// searched for every PIN used, as typed and hex-encoded.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_with_card.hpp"
#include "common/hex.hpp"
#include "common/process.hpp"
#include "page_client.hpp"
#include "pcscd.hpp"
#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPin = "482913";
constexpr const char* kWrongPin = "739164";
constexpr const char* kNewPin = "603817";
constexpr const char* kWrongOldPin = "917253";

std::string hex_of(std::string_view text) {
    return common::hex_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

class PinPrivacyTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(test_support::ensure_pcscd_running()); }

    // The agent with its standard output and error kept in files of the tree.
    common::ChildProcess start_agent() {
        const auto& tree = setup_.tree();
        return test_support::start_program(
            "/bin/sh",
            {"-c", R"(exec "$0" >"$1" 2>"$2")", tree.binary().string(), (tree.root() / "agent.out").string(),
             (tree.root() / "agent.err").string()},
            setup_.environment());
    }

    std::string sign(test_support::PageClient& page, const std::string& pin) {
        return setup_.sign(page, "Gizli belge", pin);
    }

    test_support::AgentWithCard setup_{TARNWELL_BINARY, "Gizli Kart", kPin};
};

TEST_F(PinPrivacyTest, NoPinReachesAnyLogOrOutput) {
    {
        auto agent = start_agent();
        const auto page = test_support::page_once_listening(3857);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->receive(), R"({"info":"Bağlandı"})");
        EXPECT_TRUE(boost::json::parse(sign(*page, kPin)).as_object().contains("result"));
        EXPECT_TRUE(boost::json::parse(sign(*page, kWrongPin)).as_object().contains("error"));
        // A request the service cannot read, with a PIN in it, is dropped, not quoted.
        page->send(std::string(R"({"pin":")") + kWrongPin + R"(","hash":)");
        page->close();
        ::kill(agent.pid(), SIGTERM);
        ASSERT_TRUE(agent.wait_until(std::chrono::steady_clock::now() + 10s));
    }

    // The worker as the window's PIN change page drives it: a change, and a wrong old PIN.
    const std::string slot = setup_.card().slot_id;
    const auto change = [&](const char* old_pin, const char* new_pin) {
        return R"({"op":"change_pin","slot_id":")" + slot + R"(","old_pin":")" + old_pin +
               R"(","new_pin":")" + new_pin + "\"}\n";
    };
    const auto worker = test_support::run_program(
        setup_.tree().binary(), {"--pkcs11-worker"}, setup_.environment(),
        change(kPin, kNewPin) + change(kWrongOldPin, kPin) + change(kNewPin, kPin));
    ASSERT_EQ(worker.status.code, 0) << worker.err;
    EXPECT_NE(worker.out.find("PIN"), std::string::npos) << "the worker answered: " << worker.out;

    std::vector<std::pair<std::string, std::string>> outputs = {{"worker stdout", worker.out},
                                                                {"worker stderr", worker.err}};
    for (const auto& entry : fs::recursive_directory_iterator(setup_.tree().root())) {
        if (entry.is_regular_file() && entry.path().filename() != "tarnwell") {
            outputs.emplace_back(entry.path().string(), test_support::read_file(entry.path()));
        }
    }
    ASSERT_NE(std::ranges::find_if(outputs, [](const auto& o) { return o.first.ends_with("app_trace.log"); }),
              outputs.end());
    for (const std::string pin : {kPin, kWrongPin, kNewPin, kWrongOldPin}) {
        for (const auto& [where, text] : outputs) {
            EXPECT_EQ(text.find(pin), std::string::npos) << "PIN " << pin << " in " << where;
            EXPECT_EQ(text.find(hex_of(pin)), std::string::npos) << "hex PIN " << pin << " in " << where;
        }
    }
}

}  // namespace
