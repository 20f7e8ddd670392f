#include "corvane/certificate_usage.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "corvane/openssl_owner.hpp"

namespace corvane {
namespace {

constexpr int kDigitalSignature = 0;
constexpr int kNonRepudiation = 1;

}  // namespace

bool is_signing_capable(const X509& certificate) {
    int critical = 0;
    // Null for a missing extension, an unreadable one, and for two of them (critical -2), which
    // leaves no single answer either.
    const BitStringOwner usage(static_cast<ASN1_BIT_STRING*>(
        X509_get_ext_d2i(&certificate, NID_key_usage, &critical, nullptr)));
    if (!usage) {
        ERR_clear_error();
        return false;
    }
    return ASN1_BIT_STRING_get_bit(usage.get(), kDigitalSignature) == 1 ||
           ASN1_BIT_STRING_get_bit(usage.get(), kNonRepudiation) == 1;
}

}  // namespace corvane
