#pragma once

#include <functional>
#include <string>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"

namespace tarnwell::app {

// The card operations the window runs itself, blocking its thread (each is bounded by the
// worker's deadline). Each reports every failure inside its result.
struct WindowCardAccess {
    std::function<corvane::OperationResult<std::vector<corvane::CertificateInfo>>()>
        list_certificates;
    std::function<corvane::OperationResult<std::vector<corvane::TokenSlotInfo>>()> scan_tokens;
    std::function<corvane::OperationResult<>(const std::string& slot_id,
                                             const std::string& old_pin,
                                             const std::string& new_pin)>
        change_pin;
};

// Through the agent's own worker.
WindowCardAccess agent_window_card_access();

}  // namespace tarnwell::app
