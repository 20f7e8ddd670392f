// A package upgrade replaces the program file under a running agent. The agent must go on
// starting card workers of its own build (the one it runs as), not whatever now lies at the path.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.hpp"
#include "common/process.hpp"
#include "install_tree.hpp"
#include "page_client.hpp"
#include "pcscd.hpp"
#include "product_port.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"
#include "tls_test_files.hpp"
#include "virtual_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPin = "246810";

// The children of every thread of `pid` (the worker is started from a card thread).
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream list(test_support::read_file(task.path() / "children"));
        for (pid_t child = 0; list >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

class AgentUpgradeTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::ensure_pcscd_running());
        card_ = &hsm_.add_token("Yukseltme Karti", "87654321", kPin);
        hsm_.add_key(*card_, {.id = "09",
                              .label = "Nitelikli İmza",
                              .kind = test_support::KeyKind::Rsa2048,
                              .subject = "/C=TR/serialNumber=TCKN10203040506/CN=Deneme Kişi",
                              .key_usage = "critical,nonRepudiation"});
        test_support::install_softhsm_and_certificates(tree_.app(), pki_);
    }

    std::string sign(test_support::PageClient& page) {
        std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
        const std::string document = "Yükseltme sırasında imza";
        SHA256(reinterpret_cast<const unsigned char*>(document.data()), document.size(), digest.data());
        page.send(R"({"hash":")" + common::hex_encode(digest) + R"(","slot_id":")" + card_->slot_id +
                  R"(","pin":")" + kPin + R"("})");
        return page.receive();
    }

    test_support::ProductPortLock port_lock_;
    test_support::SoftHsm hsm_;
    test_support::SoftHsmToken* card_ = nullptr;
    test_support::Pki pki_;
    test_support::InstallTree tree_{TARNWELL_BINARY};
    test_support::VirtualDisplay display_;
};

TEST_F(AgentUpgradeTest, AWorkerStartedAfterTheProgramFileWasReplacedIsStillOurs) {
    auto agent = test_support::start_program(
        tree_.binary(), {},
        tree_.environment({{"DISPLAY", display_.name()},
                           {"SOFTHSM2_CONF", hsm_.config_file().string()},
                           {"ASAN_OPTIONS", "detect_leaks=0"}}));
    std::unique_ptr<test_support::PageClient> page;
    for (int attempt = 0; attempt < 100 && !page; ++attempt) {
        try {
            page = std::make_unique<test_support::PageClient>(3857);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(page);
    EXPECT_EQ(page->receive(), R"({"info":"Bağlandı"})");
    ASSERT_TRUE(boost::json::parse(sign(*page)).as_object().contains("result"));

    // What a package manager does: the new file is written beside and renamed over the old one.
    // This "new version" cannot serve as a worker at all.
    const fs::path replacement = tree_.binary().string() + ".new";
    test_support::write_file(replacement, "#!/bin/sh\nexit 3\n");
    fs::permissions(replacement, fs::perms::owner_all);
    fs::rename(replacement, tree_.binary());

    // The worker goes (a vendor module crashed, say), so the next request needs a new one.
    const auto workers = children_of(agent.pid());
    ASSERT_EQ(workers.size(), 1U);
    ASSERT_EQ(::kill(workers.front(), SIGKILL), 0);

    const std::string reply = sign(*page);
    EXPECT_TRUE(boost::json::parse(reply).as_object().contains("result")) << reply;
    // Process lists show it under the program's name, also now that the file is gone.
    const auto new_workers = children_of(agent.pid());
    ASSERT_EQ(new_workers.size(), 1U);
    EXPECT_EQ(test_support::read_file("/proc/" + std::to_string(new_workers.front()) + "/comm"),
              "tarnwell\n");

    page->close();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_TRUE(agent.wait_until(std::chrono::steady_clock::now() + 10s));
}

}  // namespace
