#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>
#include <vector>

#include "corvane/x509_certificate.hpp"

namespace corvane {

X509Owner parse_certificate(std::span<const std::uint8_t> der) {
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return nullptr;
    }
    const unsigned char* cursor = der.data();
    X509Owner certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Bytes after the certificate mean the value is something else that merely starts like one.
    if (!certificate || cursor != der.data() + der.size()) {
        // A stale entry would be reported by whatever OpenSSL call fails next on this thread.
        ERR_clear_error();
        return nullptr;
    }
    return certificate;
}

std::string oid_text(const ASN1_OBJECT* object) {
    if (object == nullptr) {
        return {};
    }
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length <= 0) {
        return {};
    }
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace corvane
