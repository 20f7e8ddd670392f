#pragma once

#include <openssl/x509.h>

namespace corvane {

// A certificate can sign when its KeyUsage extension grants digitalSignature or
// nonRepudiation. Without a KeyUsage extension, or with one that cannot be read, it cannot.
bool is_signing_capable(const X509& certificate);

}  // namespace corvane
