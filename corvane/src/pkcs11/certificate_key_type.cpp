#include "corvane/certificate_text.hpp"
#include "corvane/x509_certificate.hpp"

namespace corvane {

std::string key_type_text(const X509& certificate) {
    // The algorithm identifier as written, so keys OpenSSL cannot load still get their OID.
    const ASN1_OBJECT* algorithm = nullptr;
    const X509_PUBKEY* key = X509_get_X509_PUBKEY(&certificate);
    if (key != nullptr) {
        ASN1_OBJECT* object = nullptr;
        if (X509_PUBKEY_get0_param(&object, nullptr, nullptr, nullptr, key) == 1) {
            algorithm = object;
        }
    }
    const std::string oid = oid_text(algorithm);
    if (oid == "1.2.840.113549.1.1.1") {
        return "RSA";
    }
    if (oid == "1.2.840.10045.2.1") {
        return "EC";
    }
    return "UNKNOWN (" + oid + ")";
}

}  // namespace corvane
