#pragma once

#include <memory>

#include "corvane/card_operations.hpp"
#include "journal/signing_journal.hpp"
#include "notify/desktop_notification.hpp"

namespace tarnwell::journal {

// The agent's card operations: `inner`'s, with every signing attempt recorded in `journal` and
// the signatures made with a page's own PIN announced through `notifier` (either may be none).
// The notifier must outlive this.
class RecordedCardOperations final : public corvane::CardOperations {
  public:
    RecordedCardOperations(std::shared_ptr<corvane::CardOperations> inner,
                           std::shared_ptr<SigningJournal> journal,
                           notify::DesktopNotifier* notifier)
        : inner_(std::move(inner)), journal_(std::move(journal)), notifier_(notifier) {}

    corvane::OperationResult<std::vector<corvane::TokenSlotInfo>> scan_tokens() override {
        return inner_->scan_tokens();
    }
    corvane::OperationResult<std::vector<corvane::CertificateInfo>> list_certificates() override {
        return inner_->list_certificates();
    }
    corvane::OperationResult<corvane::SignatureData> sign(
        const corvane::SignRequest& request) override;
    corvane::OperationResult<> change_pin(const corvane::PinChangeRequest& request) override {
        return inner_->change_pin(request);
    }

  private:
    std::shared_ptr<corvane::CardOperations> inner_;
    std::shared_ptr<SigningJournal> journal_;
    notify::DesktopNotifier* notifier_;
};

}  // namespace tarnwell::journal
