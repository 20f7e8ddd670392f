#pragma once

#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"

namespace tarnwell::app {

// The cards as a listing found them: their certificates, and the tokens when the certificates
// could be read.
struct CardListing {
    corvane::OperationResult<std::vector<corvane::CertificateInfo>> certificates;
    corvane::OperationResult<std::vector<corvane::TokenSlotInfo>> tokens;
};

}  // namespace tarnwell::app
