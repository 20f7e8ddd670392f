#include "journal/recorded_card_operations.hpp"

#include "journal/record_signing.hpp"

namespace tarnwell::journal {

corvane::OperationResult<corvane::SignatureData> RecordedCardOperations::sign(
    const corvane::SignRequest& request) {
    auto result = inner_->sign(request);
    record_signing(journal_.get(), notifier_, request, result);
    return result;
}

}  // namespace tarnwell::journal
