#pragma once

#include "corvane/provider_discovery.hpp"
#include "corvane/worker_loop.hpp"

namespace corvane {

// The worker's card operations on the PKCS#11 modules of a folder: every request starts with a
// fresh discovery; when it loads no module, the request is answered with the discovery's own
// texts, otherwise with the operation's.
class TokenCardOperations final : public CardOperations {
public:
    explicit TokenCardOperations(DiscoverySettings settings) : settings_(std::move(settings)) {}

    OperationResult<std::vector<TokenSlotInfo>> scan_tokens() override;
    OperationResult<std::vector<CertificateInfo>> list_certificates() override;
    OperationResult<SignatureData> sign(const SignRequest& request) override;
    OperationResult<> change_pin(const PinChangeRequest& request) override;

private:
    DiscoverySettings settings_;
};

}  // namespace corvane
