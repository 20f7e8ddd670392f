#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_on_desktop.hpp"
#include "page_client.hpp"
#include "pcscd.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"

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

using test_support::Pixel;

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

    [[nodiscard]] fs::path approvals() const {
        return desktop_.tree().home() / ".local/share/Halden Imza Araci/allowed_origins";
    }

    static inline std::unique_ptr<test_support::SoftHsm> hsm_;
    test_support::AgentOnDesktop desktop_{TARNWELL_BINARY, *hsm_};
};

TEST_F(ConsentWindowTest, AClickInTheQuestionsFirstSecondDoesNotAnswerItAndTheSameClickLaterDoes) {
    desktop_.start();
    const std::string window = desktop_.window();
    ASSERT_TRUE(test_support::page_once_listening(3857));  // a local program: served, not asked

    auto page = std::async(std::launch::async, [] {
        return test_support::refused_handshake(3857, {.host = "", .origin = "https://yeni.example"});
    });
    ASSERT_TRUE(desktop_.logged("Bir sayfa erişim izni istiyor; izin sorusu açıldı."));
    const auto asked = std::chrono::steady_clock::now();
    test_support::xdotool(desktop_.display(), {"mousemove", "--window", window, std::to_string(kAllowX),
                                     std::to_string(kAllowY), "click", "1"});
    const auto clicked_after = std::chrono::steady_clock::now() - asked;
    const Pixel waiting = desktop_.pixel(window, "waiting.png", kRefuseX, kRefuseY);

    // Long enough for an answer to have reached the page, and for the buttons to arm.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(page.wait_for(0s), std::future_status::timeout)
        << "the click, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(clicked_after).count()
        << " ms after the question was logged, answered it";
    EXPECT_FALSE(fs::exists(approvals()));

    // The pointer moved (the window repaints): the buttons no longer look as they did while
    // they waited. "Reddet" is the one that no pointer is over.
    test_support::xdotool(desktop_.display(), {"mousemove", "--window", window, std::to_string(kTextX),
                                     std::to_string(kTextY)});
    std::this_thread::sleep_for(300ms);
    const Pixel armed = desktop_.pixel(window, "armed.png", kRefuseX, kRefuseY);
    EXPECT_NE(waiting, armed);

    test_support::xdotool(desktop_.display(), {"mousemove", "--window", window, std::to_string(kAllowX),
                                     std::to_string(kAllowY), "click", "1"});
    ASSERT_EQ(page.wait_for(20s), std::future_status::ready);
    const auto refused = page.get();
    EXPECT_FALSE(refused) << refused->status << " " << refused->error;
    EXPECT_EQ(test_support::read_file(approvals()), "https://yeni.example\n");
    desktop_.stop();
}

}  // namespace
