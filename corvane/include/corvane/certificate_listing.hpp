#pragma once

#include <p11-kit/pkcs11.h>

#include <span>
#include <string>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/provider_discovery.hpp"
#include "corvane/slot_id.hpp"

// The ListCertificates request: every signing-capable certificate on the tokens of the loaded
// modules, with the token's mechanisms.
namespace corvane {

// At most this many certificate objects are looked at per slot: one C_FindObjects call.
inline constexpr CK_ULONG kCertificatesPerSlot = 10;

// First the slots of every provider (messages only), then the certificates. Data is absent only
// when no provider has a token. Texts in provider, slot and object order; a provider that listed
// a certificate contributes no errors. The sessions opened here are left open: the module's next
// C_Finalize (the next discovery) ends them. Asks for no PIN.
OperationResult<std::vector<CertificateInfo>> list_certificates(
    const std::vector<LoadedProvider>& providers);

// One provider's part of the listing, before the merge.
struct ProviderListing {
    std::vector<CertificateInfo> certificates;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
};

// The certificates of one provider's `slots` (those its slot query reported), their records'
// "slot_id" named by `naming`.
ProviderListing list_provider_certificates(const LoadedProvider& provider,
                                           const SlotNaming& naming,
                                           std::span<const CK_SLOT_ID> slots);

}  // namespace corvane
