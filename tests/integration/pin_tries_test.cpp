// PIN tries and page input as the card sees them: the agent's own worker over the mock module,
// whose call log tells whether a login was tried at all.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent_worker.hpp"
#include "corvane/worker_card_operations.hpp"
#include "pcscd.hpp"
#include "signing_samples.hpp"
#include "temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using corvane::PinSource;

const std::string kWrongPin = "Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";
const std::string kLocked = "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız.";
const std::string kFinalTry =
    "Kartınızda son PIN deneme hakkı kaldı; güvenliğiniz için PIN'i imza aracının penceresinden "
    "girin.";

constexpr CK_FLAGS kCountLow = CKF_USER_PIN_COUNT_LOW;
constexpr CK_FLAGS kFinalTryFlag = CKF_USER_PIN_FINAL_TRY;
constexpr CK_FLAGS kLockedFlag = CKF_USER_PIN_LOCKED;

class PinTries : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(test_support::ensure_pcscd_running()); }

    // The mock holds one EC key with its signing certificate and accepts only "1234".
    void start(const std::string& scenario, std::chrono::milliseconds deadline = 30s) {
        const auto der = test_support::certificate_der("Ayşe Kaya", 1, "digitalSignature");
        test_support::write_file(folder_ / "certificate.der", std::string(der.begin(), der.end()));
        test_support::write_file(folder_ / "scenario",
                                 "certificate=" + (folder_ / "certificate.der").string() +
                                     "\nid=01\nprivate_key=3\nid=01\npin=1234\ncall_log=" +
                                     (folder_ / "calls").string() + "\n" + scenario);
        worker_ = std::make_unique<test_support::AgentWorker>(
            MOCK_PKCS11_MODULE,
            std::map<std::string, std::optional<std::string>>{
                {"MOCK_PKCS11_SCENARIO", (folder_ / "scenario").string()}},
            deadline);
        card_ = std::make_unique<corvane::WorkerCardOperations>(*worker_->client);
    }

    corvane::OperationResult<corvane::SignatureData> sign(const std::string& pin, PinSource source,
                                                          std::size_t digest_length = 32) {
        return card_->sign({.slot_id = "1",
                            .certificate = std::nullopt,
                            .hash = Bytes(digest_length, 0x42),
                            .origin = std::nullopt,
                            .uuid = std::nullopt,
                            .pin = common::Secret(pin),
                            .pin_source = source});
    }

    // Every module function called, in order; empty when no module was even loaded.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(folder_ / "calls")) {
            return names;
        }
        std::istringstream lines(test_support::read_file(folder_ / "calls"));
        for (std::string line; std::getline(lines, line);) {
            names.push_back(line);
        }
        return names;
    }
    [[nodiscard]] std::size_t logins() const { 
        const auto names = calls();
        return static_cast<std::size_t>(std::ranges::count(names, std::string("C_Login")));
     }

    test_support::TempFolder folder_;
    std::unique_ptr<test_support::AgentWorker> worker_;
    std::unique_ptr<corvane::WorkerCardOperations> card_;
};

// The flags are read before every login: a blocked PIN is never tried, the last try is never
// spent on a page's PIN, and a low count alone stops nothing. A wrong PIN shows that the login
// really was tried.
TEST_F(PinTries, TheTokensFlagsDecideWhetherALoginIsTried) {
    struct Case {
        const char* name;
        CK_FLAGS flags;
        PinSource source;
        std::string error;
        std::size_t logins;
    };
    const Case cases[] = {
        {"locked, page", kLockedFlag, PinSource::Page, kLocked, 0},
        {"locked, window", kLockedFlag, PinSource::Window, kLocked, 0},
        {"locked on its final try", kLockedFlag | kFinalTryFlag, PinSource::Window, kLocked, 0},
        {"final try, page", kFinalTryFlag, PinSource::Page, kFinalTry, 0},
        {"final try, window", kFinalTryFlag, PinSource::Window, kWrongPin, 1},
        {"count low, page", kCountLow, PinSource::Page, kWrongPin, 1},
        {"no flags, page", 0, PinSource::Page, kWrongPin, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("token_flags=" + std::to_string(c.flags) + "\n");
        const auto result = sign("9999", c.source);
        EXPECT_FALSE(result.data);
        EXPECT_EQ(result.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(logins(), c.logins);
        std::filesystem::remove(folder_ / "calls");
    }
}

// The PIN change page is the window's own: its old PIN may take the final try, never a blocked
// PIN's.
TEST_F(PinTries, APinChangeIsHeldToTheSameFlags) {
    start("token_flags=" + std::to_string(kLockedFlag) + "\n");
    EXPECT_EQ(card_->change_pin({"1", common::Secret("1234"), common::Secret("5678")}).errors,
              std::vector<std::string>{kLocked});
    EXPECT_EQ(logins(), 0u);

    start("token_flags=" + std::to_string(kFinalTryFlag) + "\n");
    EXPECT_EQ(card_->change_pin({"1", common::Secret("1234"), common::Secret("5678")}).messages,
              std::vector<std::string>{"PIN başarıyla değiştirildi."});
    EXPECT_EQ(logins(), 1u);
}

// A worker that dies or stalls inside C_Login may have spent a try: the failure is reported and
// no second worker logs in with the same PIN.
TEST_F(PinTries, AWorkerLostDuringTheLoginIsNotAskedToLogInAgain) {
    const std::string died =
        "Akıllı kart okuyucu servisi kullanılamıyor. Kart hizmetini (pcscd / Smart Card) kontrol "
        "edip tekrar deneyin. (Ayrıntı: çocuk süreç yanıt vermeden kapandı (EOF) / çocuk süreç "
        "çıkış kodu: 139)";
    const std::string timed_out =
        "Akıllı kart işlemi zaman aşımına uğradı. Kart hizmetini kontrol edip tekrar deneyin.";
    const std::pair<std::string, std::string> cases[] = {{"crash.C_Login=1\n", died},
                                                         {"hang.C_Login=1\n", timed_out}};
    for (const auto& [scenario, error] : cases) {
        SCOPED_TRACE(scenario);
        start(scenario, 2s);
        const auto result = sign("1234", PinSource::Window);
        EXPECT_FALSE(result.data);
        EXPECT_EQ(result.errors, std::vector<std::string>{error});
        EXPECT_EQ(logins(), 1u);
        EXPECT_FALSE(worker_->client->worker_pid());
        std::filesystem::remove(folder_ / "calls");
    }
}

// Page input no card would take stops before the PIN reaches a module: a digest of a length no
// hash has before any module is loaded, a PIN outside the token's bounds (4..32 for the mock, or
// as the scenario says) or with control characters before C_Login.
TEST_F(PinTries, OversizedPinsAndOddDigestsNeverReachTheModule) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string pin;
        std::size_t digest_length;
        std::string error;
        bool module_loaded;
    };
    const std::string between_4_and_32 =
        "PIN 4 ile 32 karakter arasında olmalıdır. Lütfen kontrol edip tekrar deneyiniz.";
    const Case cases[] = {
        {"a megabyte of PIN", "", std::string(1 << 20, '7'), 32, between_4_and_32, true},
        {"one byte past the token's longest", "", std::string(33, '7'), 32, between_4_and_32,
         true},
        {"shorter than the token's shortest", "", "123", 32, between_4_and_32, true},
        {"the token's own bounds", "min_pin_len=6\nmax_pin_len=8\n", "12345", 32,
         "PIN 6 ile 8 karakter arasında olmalıdır. Lütfen kontrol edip tekrar deneyiniz.", true},
        {"a token that tells no longest", "max_pin_len=0\n", std::string(65, '7'), 32,
         "PIN 4 ile 64 karakter arasında olmalıdır. Lütfen kontrol edip tekrar deneyiniz.", true},
        {"a line break in the PIN", "", "12\n34", 32,
         "PIN yalnızca yazdırılabilir karakterlerden oluşabilir. Lütfen kontrol edip tekrar "
         "deneyiniz.",
         true},
        {"a 33-byte ECDSA digest", "", "1234", 33,
         "Desteklenmeyen özet uzunluğu: 33 bayt. İmza için 20, 28, 32, 48 veya 64 baytlık özet "
         "gönderin.",
         false},
        {"a 1-byte ECDSA digest", "", "1234", 1,
         "Desteklenmeyen özet uzunluğu: 1 bayt. İmza için 20, 28, 32, 48 veya 64 baytlık özet "
         "gönderin.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        const auto result = sign(c.pin, PinSource::Window, c.digest_length);
        EXPECT_FALSE(result.data);
        EXPECT_EQ(result.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(logins(), 0u);
        EXPECT_EQ(!calls().empty(), c.module_loaded);
        std::filesystem::remove(folder_ / "calls");
    }
    // Digests of every hash's length do reach the card.
    for (const std::size_t length : {20, 28, 32, 48, 64}) {
        SCOPED_TRACE(length);
        start("");
        EXPECT_EQ(sign("9999", PinSource::Page, length).errors,
                  std::vector<std::string>{kWrongPin});
        EXPECT_EQ(logins(), 1u);
        std::filesystem::remove(folder_ / "calls");
    }
}

}  // namespace
