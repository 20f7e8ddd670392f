#pragma once

#include <p11-kit/pkcs11.h>

#include <span>
#include <string_view>

#include "corvane/operation_result.hpp"
#include "corvane/provider_discovery.hpp"

namespace corvane {

// The module that holds a slot, and the slot's number.
struct SlotProvider {
    LoadedProvider provider;
    CK_SLOT_ID slot = 0;
};

// The first provider, in order, whose token slots include `slot_id` (decimal text, one leading
// "+" allowed). A provider whose slots cannot be read adds an error and is passed over; those
// errors are dropped once a provider is found, which the message "Slot {} {} içinde bulundu"
// names.
OperationResult<SlotProvider> find_slot_provider(std::span<const LoadedProvider> providers,
                                                 std::string_view slot_id);

}  // namespace corvane
