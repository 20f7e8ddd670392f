// PINs pass through the page protocol, the service, the window and the worker; none of them may
// write one down. The real agent signs with right and wrong PINs, its worker changes the PIN and
// refuses a wrong old one, and then every file the agent wrote and everything it printed is
// searched for every PIN used, as typed and hex-encoded.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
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
#include "tls_test_files.hpp"
#include "virtual_display.hpp"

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

std::string sha256_hex(std::string_view text) {
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return common::hex_encode(digest);
}

class PinPrivacyTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::ensure_pcscd_running());
        card_ = &hsm_.add_token("Gizli Kart", "87654321", kPin);
        hsm_.add_key(*card_, {.id = "05",
                              .label = "Nitelikli İmza",
                              .kind = test_support::KeyKind::Rsa2048,
                              .subject = "/C=TR/serialNumber=TCKN12345678901/CN=Deneme Kişi",
                              .key_usage = "critical,nonRepudiation"});
        test_support::install_softhsm_and_certificates(tree_.app(), pki_);
    }

    [[nodiscard]] std::vector<std::string> environment() const {
        return tree_.environment({{"DISPLAY", display_.name()},
                                  {"SOFTHSM2_CONF", hsm_.config_file().string()},
                                  {"ASAN_OPTIONS", "detect_leaks=0"}});
    }

    // The agent with its standard output and error kept in files of the tree.
    common::ChildProcess start_agent() {
        return test_support::start_program(
            "/bin/sh",
            {"-c", R"(exec "$0" >"$1" 2>"$2")", tree_.binary().string(), (tree_.root() / "agent.out").string(),
             (tree_.root() / "agent.err").string()},
            environment());
    }

    std::string sign(test_support::PageClient& page, const std::string& pin) {
        page.send(R"({"hash":")" + sha256_hex("Gizli belge") + R"(","slot_id":")" + card_->slot_id +
                  R"(","pin":")" + pin + R"("})");
        return page.receive();
    }

    test_support::ProductPortLock port_lock_;
    test_support::SoftHsm hsm_;
    test_support::SoftHsmToken* card_ = nullptr;
    test_support::Pki pki_;
    test_support::InstallTree tree_{TARNWELL_BINARY};
    test_support::VirtualDisplay display_;
};

TEST_F(PinPrivacyTest, NoPinReachesAnyLogOrOutput) {
    {
        auto agent = start_agent();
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
        EXPECT_TRUE(boost::json::parse(sign(*page, kPin)).as_object().contains("result"));
        EXPECT_TRUE(boost::json::parse(sign(*page, kWrongPin)).as_object().contains("error"));
        // A request the service cannot read, with a PIN in it, is dropped, not quoted.
        page->send(std::string(R"({"pin":")") + kWrongPin + R"(","hash":)");
        page->close();
        ::kill(agent.pid(), SIGTERM);
        ASSERT_TRUE(agent.wait_until(std::chrono::steady_clock::now() + 10s));
    }

    // The worker as the window's PIN change page drives it: a change, and a wrong old PIN.
    const std::string slot = card_->slot_id;
    const auto change = [&](const char* old_pin, const char* new_pin) {
        return R"({"op":"change_pin","slot_id":")" + slot + R"(","old_pin":")" + old_pin +
               R"(","new_pin":")" + new_pin + "\"}\n";
    };
    const auto worker = test_support::run_program(
        tree_.binary(), {"--pkcs11-worker"}, environment(),
        change(kPin, kNewPin) + change(kWrongOldPin, kPin) + change(kNewPin, kPin));
    ASSERT_EQ(worker.status.code, 0) << worker.err;
    EXPECT_NE(worker.out.find("PIN"), std::string::npos) << "the worker answered: " << worker.out;

    std::vector<std::pair<std::string, std::string>> outputs = {{"worker stdout", worker.out},
                                                                {"worker stderr", worker.err}};
    for (const auto& entry : fs::recursive_directory_iterator(tree_.root())) {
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
