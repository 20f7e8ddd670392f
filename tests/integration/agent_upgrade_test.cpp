// A package upgrade replaces the program file under a running agent. The agent must go on
// starting card workers of its own build (the one it runs as), not whatever now lies at the path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_with_card.hpp"
#include "common/process.hpp"
#include "page_client.hpp"
#include "pcscd.hpp"
#include "run_program.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPin = "246810";

class AgentUpgradeTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(test_support::ensure_pcscd_running()); }

    [[nodiscard]] std::string sign(test_support::PageClient& page) const {
        return setup_.sign(page, "Yükseltme sırasında imza", kPin);
    }

    test_support::AgentWithCard setup_{TARNWELL_BINARY, "Yukseltme Karti", kPin};
};

TEST_F(AgentUpgradeTest, AWorkerStartedAfterTheProgramFileWasReplacedIsStillOurs) {
    const auto& tree = setup_.tree();
    auto agent = test_support::start_program(tree.binary(), {}, setup_.environment());
    const auto page = test_support::page_once_listening(3857);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->receive(), R"({"info":"Bağlandı"})");
    ASSERT_TRUE(boost::json::parse(sign(*page)).as_object().contains("result"));

    // What a package manager does: the new file is written beside and renamed over the old one.
    // This "new version" cannot serve as a worker at all.
    const fs::path replacement = tree.binary().string() + ".new";
    test_support::write_file(replacement, "#!/bin/sh\nexit 3\n");
    fs::permissions(replacement, fs::perms::owner_all);
    fs::rename(replacement, tree.binary());

    // The worker goes (a vendor module crashed, say), so the next request needs a new one.
    const auto workers = test_support::children_of(agent.pid());
    ASSERT_EQ(workers.size(), 1U);
    ASSERT_EQ(::kill(workers.front(), SIGKILL), 0);

    const std::string reply = sign(*page);
    EXPECT_TRUE(boost::json::parse(reply).as_object().contains("result")) << reply;
    // Process lists show it under the program's name, also now that the file is gone.
    const auto new_workers = test_support::children_of(agent.pid());
    ASSERT_EQ(new_workers.size(), 1U);
    EXPECT_EQ(test_support::read_file("/proc/" + std::to_string(new_workers.front()) + "/comm"),
              "tarnwell\n");

    page->close();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_TRUE(agent.wait_until(std::chrono::steady_clock::now() + 10s));
}

}  // namespace
