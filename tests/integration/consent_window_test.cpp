#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/png_image.hpp"
#include "install_tree.hpp"
#include "page_client.hpp"
#include "pcscd.hpp"
#include "product_port.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "tls_test_files.hpp"
#include "virtual_display.hpp"

// The real agent on a desktop (a virtual display with a window manager): a page from an origin
// nobody has decided about makes the window ask, and a click that comes while the question has
// only just appeared does not answer it.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Spots of the consent dialog in the 1024 × 768 window: on its "İzin Ver" button, on the
// "Reddet" button beside its label, and on the question's text.
constexpr int kAllowX = 400;
constexpr int kAllowY = 452;
constexpr int kRefuseX = 530;
constexpr int kRefuseY = 445;
constexpr int kTextX = 512;
constexpr int kTextY = 350;

// The colour of one pixel of a PNG picture.
struct Pixel {
    std::uint8_t r, g, b;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

class ConsentWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test_support::ensure_pcscd_running());
        // A card with a certificate: without one the window opens with its no-card warning.
        hsm_ = std::make_unique<test_support::SoftHsm>();
        auto& card = hsm_->add_token("Izin Karti", "87654321", "135790");
        hsm_->add_key(card, {.id = "07",
                             .label = "Nitelikli İmza",
                             .kind = test_support::KeyKind::Rsa2048,
                             .subject = "/C=TR/serialNumber=TCKN11122233344/CN=Ayşe Güneş",
                             .key_usage = "critical,nonRepudiation"});
    }
    static void TearDownTestSuite() { hsm_.reset(); }

    void SetUp() override { test_support::install_softhsm_and_certificates(tree_.app(), pki_); }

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

    void stop() {
        ::kill(agent_->pid(), SIGTERM);
        const auto status = agent_->wait_until(std::chrono::steady_clock::now() + 15s);
        if (!status) {
            agent_->kill_and_wait();
            ADD_FAILURE() << "the agent did not end on SIGTERM";
        }
    }

    [[nodiscard]] std::string log() const {
        return test_support::read_file(tree_.app() / "app_trace.log");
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

    [[nodiscard]] fs::path approvals() const {
        return tree_.home() / ".local/share/Halden Imza Araci/allowed_origins";
    }

    // The window as it is on the screen now, saved as `name` in the test's folder.
    Pixel pixel_of_shot(const std::string& window, const std::string& name, int x, int y) const {
        const fs::path file = tree_.root() / name;
        const auto run = test_support::run_program(
            test_support::find_tool("import"), {"-window", window, file.string()},
            test_support::environment_with({{"DISPLAY", display_.name()}}));
        EXPECT_EQ(run.status.code, 0) << run.err;
        const std::string png = test_support::read_file(file);
        const auto picture = tarnwell::app::decode_png(
            {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
        if (!picture || x >= picture->width || y >= picture->height) {
            ADD_FAILURE() << "no picture of the window in " << file;
            return {};
        }
        const std::uint8_t* at = picture->pixels.get() + (static_cast<std::size_t>(y) * picture->width + x) * 4;
        return {at[0], at[1], at[2]};
    }

    static inline std::unique_ptr<test_support::SoftHsm> hsm_;
    test_support::ProductPortLock port_lock_;
    test_support::Pki pki_;
    test_support::InstallTree tree_{TARNWELL_BINARY};
    test_support::VirtualDisplay display_;
    test_support::WindowManager window_manager_{display_};
    std::optional<common::ChildProcess> agent_;
};

TEST_F(ConsentWindowTest, AClickInTheQuestionsFirstSecondDoesNotAnswerItAndTheSameClickLaterDoes) {
    start();
    const std::string window =
        test_support::xdotool(display_, {"search", "--sync", "--onlyvisible", "--name", "^Halden"});
    ASSERT_TRUE(test_support::page_once_listening(3857));  // a local program: served, not asked

    auto page = std::async(std::launch::async, [] {
        return test_support::refused_handshake(3857, {.host = "", .origin = "https://yeni.example"});
    });
    ASSERT_TRUE(logged("Bir sayfa erişim izni istiyor; izin sorusu açıldı."));
    const auto asked = std::chrono::steady_clock::now();
    test_support::xdotool(display_, {"mousemove", "--window", window, std::to_string(kAllowX),
                                     std::to_string(kAllowY), "click", "1"});
    const auto clicked_after = std::chrono::steady_clock::now() - asked;
    const Pixel waiting = pixel_of_shot(window, "waiting.png", kRefuseX, kRefuseY);

    // Long enough for an answer to have reached the page, and for the buttons to arm.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(page.wait_for(0s), std::future_status::timeout)
        << "the click, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(clicked_after).count()
        << " ms after the question was logged, answered it";
    EXPECT_FALSE(fs::exists(approvals()));

    // The pointer moved (the window repaints): the buttons no longer look as they did while
    // they waited. "Reddet" is the one that no pointer is over.
    test_support::xdotool(display_, {"mousemove", "--window", window, std::to_string(kTextX),
                                     std::to_string(kTextY)});
    std::this_thread::sleep_for(300ms);
    const Pixel armed = pixel_of_shot(window, "armed.png", kRefuseX, kRefuseY);
    EXPECT_NE(waiting, armed);

    test_support::xdotool(display_, {"mousemove", "--window", window, std::to_string(kAllowX),
                                     std::to_string(kAllowY), "click", "1"});
    ASSERT_EQ(page.wait_for(20s), std::future_status::ready);
    const auto refused = page.get();
    EXPECT_FALSE(refused) << refused->status << " " << refused->error;
    EXPECT_EQ(test_support::read_file(approvals()), "https://yeni.example\n");
    stop();
}

}  // namespace
