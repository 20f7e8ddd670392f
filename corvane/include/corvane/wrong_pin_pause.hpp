#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/card_operations.hpp"

namespace corvane {

// How long an origin waits after its page sent a wrong PIN: `first` after one, doubled after each
// further one in a row, never more than `longest`.
struct WrongPinPauseTiming {
    std::chrono::milliseconds first;
    std::chrono::milliseconds longest;
};

inline constexpr WrongPinPauseTiming kWrongPinPauseTiming{std::chrono::seconds(2),
                                                          std::chrono::seconds(60)};

// The card operations as pages reach them: after a page's PIN was refused by the card, that
// origin's signings with a PIN of their own are refused without reaching the card until its pause
// is over; a signature ends the pausing. Local programs (no origin) share one pause. PINs typed in
// the window and everything else pass straight through. Safe from any thread; a page's signing
// with its PIN waits for any other one to finish, so two cannot both be let through before the
// first is known to be wrong.
class WrongPinPause final : public CardOperations {
  public:
    using Clock = std::chrono::steady_clock;

    WrongPinPause(std::shared_ptr<CardOperations> card, WrongPinPauseTiming timing,
                  std::function<Clock::time_point()> now = Clock::now);

    OperationResult<std::vector<TokenSlotInfo>> scan_tokens() override;
    OperationResult<std::vector<CertificateInfo>> list_certificates() override;
    OperationResult<SignatureData> sign(const SignRequest& request) override;
    OperationResult<> change_pin(const PinChangeRequest& request) override;

  private:
    struct Pausing {
        int wrong_in_a_row = 0;
        Clock::time_point until;
    };

    const std::shared_ptr<CardOperations> card_;
    const WrongPinPauseTiming timing_;
    const std::function<Clock::time_point()> now_;
    std::mutex turn_;  // held for a page's whole signing with its PIN
    std::map<std::optional<std::string>, Pausing> origins_;  // guarded by turn_
};

}  // namespace corvane
