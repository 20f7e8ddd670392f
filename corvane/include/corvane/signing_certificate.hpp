#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvane/certificate_usage.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/slot_provider.hpp"

namespace corvane {

// A certificate on a slot that may sign, and what leads to its private key.
struct SigningCertificate {
    std::vector<std::uint8_t> der;
    std::optional<std::vector<std::uint8_t>> id;  // CKA_ID; none when empty or unreadable
    CertificateUse use = CertificateUse::None;    // never None here

    friend bool operator==(const SigningCertificate&, const SigningCertificate&) = default;
};

// The slot's certificates that parse and may sign (KeyUsage digitalSignature or nonRepudiation),
// in the module's search order, with their CKA_ID. Read in a read-only session of its own, before
// any login: a request that cannot be served spends no PIN try. Skipped objects and each one found
// are told as messages; no signing certificate at all is an error.
OperationResult<std::vector<SigningCertificate>> signing_certificates(const SlotProvider& slot);

// The one that signs when the caller names none: the first qualified signature certificate, else
// the first. `certificates` is not empty.
const SigningCertificate& preferred_certificate(std::span<const SigningCertificate> certificates);

}  // namespace corvane
