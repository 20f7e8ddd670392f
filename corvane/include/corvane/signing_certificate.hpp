#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "corvane/operation_result.hpp"
#include "corvane/provider_discovery.hpp"

namespace corvane {

// The DER of the slot's signing certificate: the first certificate object, in the module's search
// order, that parses and may sign (KeyUsage digitalSignature or nonRepudiation). Looked up in a
// read-only session of its own, so it needs no login. Skipped objects are told as messages.
OperationResult<std::vector<std::uint8_t>> find_signing_certificate(const LoadedProvider& provider,
                                                                    std::string_view slot_id);

}  // namespace corvane
