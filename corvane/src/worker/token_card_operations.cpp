#include "corvane/token_card_operations.hpp"

#include "corvane/card_signing.hpp"
#include "corvane/certificate_listing.hpp"
#include "corvane/pin_change.hpp"
#include "corvane/token_scan.hpp"

namespace corvane {
namespace {

// Runs `operation` on the providers of a fresh discovery, or answers with the discovery's texts
// when it loaded nothing.
template <class Data, class Operation>
OperationResult<Data> with_providers(const DiscoverySettings& settings, Operation&& operation) {
    ProviderSet discovered = discover_providers(settings);
    if (!discovered.providers) {
        OperationResult<Data> result;
        result.messages = std::move(discovered.messages);
        result.errors = std::move(discovered.errors);
        return result;
    }
    return operation(*discovered.providers);
}

}  // namespace

OperationResult<std::vector<TokenSlotInfo>> TokenCardOperations::scan_tokens() {
    return with_providers<std::vector<TokenSlotInfo>>(
        settings_, [](const auto& providers) { return corvane::scan_tokens(providers); });
}

OperationResult<std::vector<CertificateInfo>> TokenCardOperations::list_certificates() {
    return with_providers<std::vector<CertificateInfo>>(
        settings_, [](const auto& providers) { return corvane::list_certificates(providers); });
}

OperationResult<SignatureData> TokenCardOperations::sign(const SignRequest& request) {
    return with_providers<SignatureData>(settings_, [&](const auto& providers) {
        return sign_with_token(providers, request);
    });
}

OperationResult<> TokenCardOperations::change_pin(const PinChangeRequest& request) {
    return with_providers<void>(settings_, [&](const auto& providers) {
        return change_pin_on_token(providers, request);
    });
}

}  // namespace corvane
