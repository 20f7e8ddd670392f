/*
 * Checks how WrongPinPause holds back signing requests after a card has refused a PIN. The fixture
 * puts a fake card behind the pause and feeds it a clock read from a member, so time moves without
 * sleeping. A request goes from attempt() through sign() to the pause, which answers with the
 * waiting text or passes it to card_sign(). That function records each request, so the length of
 * its list shows which of the two happened.
 */
#include "corvane/wrong_pin_pause.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "function_card.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::PinSource;
using corvane::SignatureData;
using corvane::SignRequest;
using Clock = corvane::WrongPinPause::Clock;

// The fake card's two failures differ only in their text, so this wording has to be the one that
// the pause takes for a refused PIN.
const std::string kWrongPin = "Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";
const std::string kLocked = "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız.";

// Seconds left are rounded up: 1 ms into a 2 s pause 1999 ms remain and the text says 2; with 1 ms
// remaining it says 1, not 0.
std::string paused_text(int seconds) {
    return "Bu sayfadan gönderilen PIN hatalı olduğu için kartınızın deneme hakkını korumak "
           "amacıyla PIN içeren istekler " +
           std::to_string(seconds) + " saniye bekletiliyor. Lütfen biraz sonra tekrar deneyiniz.";
}

// A card that knows one PIN, a clock the test moves, and the origins that reached the card.
class WrongPinPauseTest : public testing::Test {
  protected:
    corvane::OperationResult<SignatureData> sign(std::optional<std::string> origin,
                                                 const std::string& pin,
                                                 PinSource source = PinSource::Page) {
        return pause_.sign(SignRequest{.slot_id = "1",
                                       .certificate = std::nullopt,
                                       .hash = std::vector<std::uint8_t>(32, 1),
                                       .origin = std::move(origin),
                                       .uuid = std::nullopt,
                                       .pin = common::Secret(pin),
                                       .pin_source = source});
    }
    // The first error of a signing at `at` from the start, and whether it reached the card.
    std::pair<std::string, bool> attempt(std::chrono::milliseconds at, const std::string& pin,
                                         const std::optional<std::string>& origin = kPage) {
        // Times count from start_, not from the previous attempt, so a test has to list its steps
        // in ascending order.
        now_ = start_ + at;
        const std::size_t before = reached_.size();
        const auto result = sign(origin, pin);
        return {result.errors.empty() ? "imzalandı" : result.errors.front(),
                reached_.size() > before};
    }

    static inline const std::optional<std::string> kPage = "https://banka.example";
    // Members are initialised in the order of declaration: now_ copies start_, and pause_ comes
    // after the now_ and reached_ that its callbacks use.
    const Clock::time_point start_ = Clock::now();
    Clock::time_point now_ = start_;
    std::vector<std::optional<std::string>> reached_;
    corvane::OperationResult<SignatureData> card_sign(const SignRequest& request) {
        reached_.push_back(request.origin);
        if (request.pin.view() == "9999") {
            return corvane::OperationResult<SignatureData>::failure(kLocked);
        }
        if (request.pin.view() != "1234") {
            return corvane::OperationResult<SignatureData>::failure(kWrongPin);
        }
        return {SignatureData{SignatureData::SlotCertificate{"C", "S"}}, {"İmzalama başarılı"}, {}};
    }
    test_support::CardFunctions functions() {
        test_support::CardFunctions card;
        card.sign = [this](const SignRequest& request) { return card_sign(request); };
        return card;
    }
    corvane::WrongPinPause pause_{test_support::card_of(functions()), {2s, 10s},
                                  [this] { return now_; }};
};

// 2 s, 4 s, 8 s, then never more than the longest; a signature starts the count again.
TEST_F(WrongPinPauseTest, EachWrongPinInARowDoublesThePauseUpToTheLongest) {
    // A held-back attempt does not lengthen the pause: the wrong PIN at 13000 waits, yet the one
    // at 14000 reaches the card. The moment a pause ends is already outside it, as 2000 and 36001
    // show, the latter being 34001 plus 2 s.
    const struct {
        std::chrono::milliseconds at;
        std::string pin;
        std::string outcome;
        bool reached_card;
    } steps[] = {
        {0ms, "0000", kWrongPin, true},
        {1ms, "1234", paused_text(2), false},
        {1999ms, "1234", paused_text(1), false},
        {2000ms, "0000", kWrongPin, true},       // paused until 6000
        {5500ms, "1234", paused_text(1), false},
        {6000ms, "0000", kWrongPin, true},       // until 14000
        {13000ms, "0000", paused_text(1), false},
        {14000ms, "0000", kWrongPin, true},      // 16 s capped at 10 s: until 24000
        {23999ms, "1234", paused_text(1), false},
        {24000ms, "0000", kWrongPin, true},      // capped again: until 34000
        {34000ms, "1234", "imzalandı", true},
        {34001ms, "0000", kWrongPin, true},      // after a signature, the first pause again
        {35999ms, "1234", paused_text(1), false},
        {36001ms, "1234", "imzalandı", true},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(attempt(step.at, step.pin), std::make_pair(step.outcome, step.reached_card))
            << "at " << step.at.count() << " ms";
    }
}

TEST_F(WrongPinPauseTest, OnlyThatOriginsOwnPinsWait) {
    ASSERT_EQ(attempt(0ms, "0000").first, kWrongPin);
    // Another page, a local program and PINs typed in the window are not held back.
    EXPECT_EQ(attempt(1ms, "1234", "https://belediye.example"),
              std::make_pair(std::string("imzalandı"), true));
    EXPECT_EQ(attempt(1ms, "1234", std::nullopt), std::make_pair(std::string("imzalandı"), true));
    // sign() is called directly, so the clock stays at 1 ms, inside the page's pause; only the
    // PIN's source lets this one through.
    EXPECT_TRUE(sign(kPage, "1234", PinSource::Window).data);
    // The signatures just made do not lift the pause: with 1998 ms left the text still says 2
    // seconds.
    EXPECT_EQ(attempt(2ms, "1234").first, paused_text(2));
    // A failure other than a refused PIN starts no pause.
    EXPECT_EQ(attempt(3ms, "9999", std::nullopt), std::make_pair(kLocked, true));
    EXPECT_EQ(attempt(4ms, "1234", std::nullopt), std::make_pair(std::string("imzalandı"), true));
}

}  // namespace
