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

// The provider and slot that `slot_id` names (slot_id.hpp): a bare number a slot of the first
// provider, "{slot}@{tag}" one of the provider with that tag; the slot must hold a token. No other
// provider is asked. A failed slot query is told as an error before "E-imza ile uyumlu herhangi
// bir kütüphane bulunamadı"; the message "Slot {} {} içinde bulundu" names the find.
OperationResult<SlotProvider> find_slot_provider(std::span<const LoadedProvider> providers,
                                                 std::string_view slot_id);

}  // namespace corvane
