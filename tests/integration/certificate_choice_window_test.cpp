#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/png_image.hpp"
#include "common/base64.hpp"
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

// The real agent on a desktop with a card that holds an authentication and a qualified
// certificate: the user picks the authentication one in the signing dialog, and that is the one
// that signs.
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Spots in the 1024 × 768 window of the signing dialog of a local program's request with a
// certificate choice: the choice's header, its two lines once unfolded (a spot right of their
// texts tells the chosen line by its highlight) and, folded again, the PIN field.
constexpr int kHeaderX = 510;
constexpr int kHeaderY = 283;
constexpr int kLineX = 450;
constexpr int kHighlightX = 630;
constexpr int kLineY[] = {303, 319};
constexpr int kPinX = 525;
constexpr int kPinY = 459;

class CertificateChoiceWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test_support::ensure_pcscd_running());
        hsm_ = std::make_unique<test_support::SoftHsm>();
        auto& card = hsm_->add_token("Kimlik Karti", "87654321", "246813");
        const std::string subject = "/C=TR/serialNumber=TCKN11122233344/CN=Ayşe Güneş";
        hsm_->add_key(card, {.id = "01",
                             .label = "İmza",
                             .kind = test_support::KeyKind::EcP256,
                             .subject = subject,
                             .key_usage = "critical,digitalSignature"});
        hsm_->add_key(card, {.id = "02",
                             .label = "İmza",
                             .kind = test_support::KeyKind::Rsa2048,
                             .subject = subject,
                             .key_usage = "critical,nonRepudiation"});
    }
    static void TearDownTestSuite() { hsm_.reset(); }

    void SetUp() override { test_support::install_softhsm_and_certificates(tree_.app(), pki_); }

    void TearDown() override {
        if (agent_) {
            ::kill(agent_->pid(), SIGTERM);
            if (!agent_->wait_until(std::chrono::steady_clock::now() + 15s)) {
                agent_->kill_and_wait();
            }
        }
    }

    void start() {
        auto agent = common::spawn_process(
            {.program = tree_.binary(),
             .arguments = {},
             .environment = tree_.environment({{"DISPLAY", display_.name()},
                                               {"SOFTHSM2_CONF", hsm_->config_file().string()},
                                               {"ASAN_OPTIONS", "detect_leaks=0"}}),
             .pipe_stdin = false,
             .pipe_stdout = false,
             .pipe_stderr = false});
        ASSERT_TRUE(agent) << agent.error().full_text();
        agent_.emplace(std::move(*agent));
    }

    [[nodiscard]] std::string log() const {
        const fs::path file = tree_.app() / "app_trace.log";
        return fs::exists(file) ? test_support::read_file(file) : "";
    }
    bool logged(std::string_view line) const {
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (log().find(line) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    // The toolkit samples the button once per frame, and the window draws a frame only on input
    // or every 100 ms: a press and its release within one frame would be no click at all. So the
    // pointer rests before the press, and the press lasts a few frames.
    void click(const std::string& window, int x, int y) const {
        test_support::xdotool(display_, {"mousemove", "--window", window, std::to_string(x),
                                         std::to_string(y)});
        std::this_thread::sleep_for(300ms);
        test_support::xdotool(display_, {"mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        test_support::xdotool(display_, {"mouseup", "1"});
        std::this_thread::sleep_for(500ms);
    }

    // How much bluer than red one pixel of the window is now: the highlight of a chosen line is
    // light blue, the list's fill grey-white.
    int blueness(const std::string& window, int x, int y) const {
        const fs::path file = tree_.root() / "window.png";
        const auto run = test_support::run_program(
            test_support::find_tool("import"), {"-window", window, file.string()},
            test_support::environment_with({{"DISPLAY", display_.name()}}));
        EXPECT_EQ(run.status.code, 0) << run.err;
        const std::string png = test_support::read_file(file);
        const auto picture = tarnwell::app::decode_png(
            {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
        if (!picture || x >= picture->width || y >= picture->height) {
            ADD_FAILURE() << "no picture of the window in " << file;
            return 0;
        }
        const std::uint8_t* at =
            picture->pixels.get() + (static_cast<std::size_t>(y) * picture->width + x) * 4;
        return int{at[2]} - int{at[0]};
    }

    static inline std::unique_ptr<test_support::SoftHsm> hsm_;
    test_support::ProductPortLock port_lock_;
    test_support::Pki pki_;
    test_support::InstallTree tree_{TARNWELL_BINARY};
    test_support::VirtualDisplay display_;
    test_support::WindowManager window_manager_{display_};
    std::optional<common::ChildProcess> agent_;
};

TEST_F(CertificateChoiceWindowTest, TheCertificateChosenInTheDialogSigns) {
    const auto& card = hsm_->token("Kimlik Karti");
    const std::string authentication = common::base64_encode(card.key("01").certificate_der);
    start();
    const std::string window =
        test_support::xdotool(display_, {"search", "--sync", "--onlyvisible", "--name", "^Halden"});
    const auto page = test_support::page_once_listening(3857);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->receive(), R"({"info":"Bağlandı"})");

    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    const std::string document = "Kimlik doğrulama sertifikasıyla";
    SHA256(reinterpret_cast<const unsigned char*>(document.data()), document.size(), digest.data());
    page->send(R"({"hash":")" + common::hex_encode(digest) + R"("})");
    EXPECT_EQ(page->receive(), R"({"info":"PIN veya Slot ID eksik, UI’dan bekleniyor..."})");
    ASSERT_TRUE(logged("İmza isteği pencereden PIN bekliyor; PIN penceresi açıldı."));
    std::this_thread::sleep_for(1100ms);  // the dialog takes no answer in its first second

    // It starts at the qualified certificate, whichever line the module's order put it on; the
    // user picks the other, the authentication one.
    click(window, kHeaderX, kHeaderY);
    const int first = blueness(window, kHighlightX, kLineY[0]);
    const int second = blueness(window, kHighlightX, kLineY[1]);
    ASSERT_NE(first, second) << "no line of the choice is highlighted";
    click(window, kLineX, first > second ? kLineY[1] : kLineY[0]);
    click(window, kPinX, kPinY);
    test_support::xdotool(display_, {"type", "--delay", "100", card.user_pin});
    test_support::xdotool(display_, {"key", "Return"});

    const auto reply = json::parse(page->receive()).as_object();
    ASSERT_TRUE(reply.contains("result")) << json::serialize(reply);
    EXPECT_EQ(reply.at("messages"), json::array{"İmzalama başarılı"});
    // The agent returns a signature only when it verifies with the certificate it comes with.
    EXPECT_EQ(reply.at("result").as_object().at("certificate").as_string(), authentication)
        << json::serialize(reply);
}

}  // namespace
