#pragma once

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace corvane {

// One owner for every OpenSSL object: a unique_ptr that frees it with the object's own function.
template <auto Free>
struct OpenSslFree {
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

template <class T, auto Free>
using OpenSslOwner = std::unique_ptr<T, OpenSslFree<Free>>;

using X509Owner = OpenSslOwner<X509, X509_free>;
using KeyOwner = OpenSslOwner<EVP_PKEY, EVP_PKEY_free>;
using KeyContextOwner = OpenSslOwner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EcdsaSignatureOwner = OpenSslOwner<ECDSA_SIG, ECDSA_SIG_free>;
using Asn1TypeOwner = OpenSslOwner<ASN1_TYPE, ASN1_TYPE_free>;
using BitStringOwner = OpenSslOwner<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

// Bytes OpenSSL allocated for us (i2d_* output); OPENSSL_free is a macro, so it gets its own type.
struct OpenSslBytesFree {
    void operator()(unsigned char* bytes) const noexcept { OPENSSL_free(bytes); }
};
using OpenSslBytesOwner = std::unique_ptr<unsigned char, OpenSslBytesFree>;

}  // namespace corvane
