/*
 * Makes a new TLS identity in memory: a local certificate authority and a localhost server
 * certificate signed by it. issue_identity generates two keys, drafts both certificates, adds
 * issuers and extensions, signs both with the authority's key, drops that key and writes the rest
 * as PEM text. The helpers that return a bool leave their details in OpenSSL's error queue, which
 * the caller then turns into one message through openssl_error. The extensions set here must agree
 * with what check_identity demands of a stored identity.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <functional>
#include <string>

#include "common/utf8.hpp"
#include "corvane/openssl_owner.hpp"
#include "identity_parts.hpp"

namespace corvane::tls {
namespace {

using BioOwner = OpenSslOwner<BIO, BIO_free_all>;
using NameOwner = OpenSslOwner<X509_NAME, X509_NAME_free>;
using ExtensionOwner = OpenSslOwner<X509_EXTENSION, X509_EXTENSION_free>;
using BignumOwner = OpenSslOwner<BIGNUM, BN_free>;

// Long enough that renewals are rare, short enough for every browser's rules on local roots.
constexpr std::chrono::days kValidity{825};
// A clock a little behind ours still accepts a freshly issued certificate.
constexpr std::chrono::hours kBackdate{1};
constexpr std::string_view kOrganisation = "Halden İmza Aracı";
constexpr std::size_t kCommonNameLimit = 64;  // characters, by X.520

std::string openssl_error(std::string_view step) {
    // Takes the oldest entry of this thread's queue, the one nearest the cause. The rest is
    // cleared so that a later failure is not explained by leftovers from this one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return std::string(step);
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fmt::format("{}: {}", step, text);
}

common::Result<KeyOwner> new_key() {
    KeyOwner key(EVP_EC_gen("P-256"));
    if (!key) {
        return common::fail(openssl_error("EC anahtarı üretilemedi"));
    }
    return key;
}

bool add_text_entry(X509_NAME* name, const char* field, std::string_view value) {
    // With MBSTRING_UTF8 OpenSSL decodes the value and refuses invalid UTF-8, and it also enforces
    // the length limit of the field. That is why authority_name repairs and cuts its text first.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // The context supplies the certificates that "hash" and "keyid" values are derived from: the
    // subject's public key for the first, the issuer's key identifier for the second. Both must be
    // set before the extension that needs them is added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const ExtensionOwner extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the owner still frees the extension made here.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool set_random_serial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    // For example 0x80 becomes 0x01 and 0xFE becomes 0x7F. As the first byte is not zero, the
    // serial is 16 bytes long, within the 20 that X.509 allows.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x01);  // positive, never zero
    const BignumOwner number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Gives an unsigned draft without issuer or extensions, which issue_identity adds. Both
// certificates are drafted from the same `now`, so they share their dates and the leaf does not
// outlive its authority.
common::Result<X509Owner> new_certificate(EVP_PKEY* subject_key, X509_NAME* subject,
                                          std::chrono::system_clock::time_point now) {
    X509Owner certificate(X509_new());
    // A certificate issued at 12:00 is valid from 11:00 that day until 12:00 on the 825th day
    // after it.
    std::time_t start = std::chrono::system_clock::to_time_t(now - kBackdate);
    std::time_t end = std::chrono::system_clock::to_time_t(now + kValidity);
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        !set_random_serial(certificate.get()) ||
        X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, 0, &start) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, 0, &end) == nullptr ||
        X509_set_subject_name(certificate.get(), subject) != 1 ||
        X509_set_pubkey(certificate.get(), subject_key) != 1) {
        return common::fail(openssl_error("Sertifika taslağı hazırlanamadı"));
    }
    return certificate;
}

common::Result<std::string> pem_text(const std::function<int(BIO*)>& write) {
    // Secure-heap memory: the leaf's key passes through here, and is wiped when the BIO goes.
    BioOwner bio(BIO_new(BIO_s_secmem()));
    // `write` must return 1 for success, as the PEM_write_bio functions do.
    if (!bio || write(bio.get()) != 1) {
        return common::fail(openssl_error("PEM metni yazılamadı"));
    }
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string authority_name(std::string_view owner, std::chrono::system_clock::time_point now) {
    // The date is the UTC day, which near midnight can differ from the local one. The fixed text
    // and the date take 41 characters, so an owner of up to 23 characters fits; a longer one
    // pushes the end of the name over the limit.
    std::string name = fmt::format("Halden İmza Aracı yerel CA ({}, {:%Y-%m-%d})",
                                   common::utf8_lossy(owner),
                                   std::chrono::floor<std::chrono::days>(now));
    // Cut at a character boundary: only the first byte of a UTF-8 sequence starts a character.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: "İ" is 0xC4 0xB0
        // and counts once. The cut falls on the first byte of character 65, which leaves exactly
        // 64 whole characters.
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++characters > kCommonNameLimit) {
            name.resize(i);
            break;
        }
    }
    return name;
}

}  // namespace

common::Result<IssuedIdentity> issue_identity(std::chrono::system_clock::time_point now,
                                              std::string_view owner) {
    // The authority's key lives only in this scope: it signs the two certificates and is freed
    // (OpenSSL clears the private scalar) before anything is written anywhere.
    auto authority_key = new_key();
    auto leaf_key = new_key();
    if (!authority_key || !leaf_key) {
        // When both keys failed, the authority's error is the one returned.
        return std::unexpected(authority_key ? leaf_key.error() : authority_key.error());
    }
    const NameOwner authority_subject(X509_NAME_new());
    const NameOwner leaf_subject(X509_NAME_new());
    if (!authority_subject || !leaf_subject ||
        !add_text_entry(authority_subject.get(), "O", kOrganisation) ||
        !add_text_entry(authority_subject.get(), "CN", authority_name(owner, now)) ||
        !add_text_entry(leaf_subject.get(), "CN", "localhost")) {
        return common::fail(openssl_error("Sertifika adı oluşturulamadı"));
    }
    auto authority = new_certificate(authority_key->get(), authority_subject.get(), now);
    auto leaf = new_certificate(leaf_key->get(), leaf_subject.get(), now);
    if (!authority || !leaf) {
        return std::unexpected(authority ? leaf.error() : authority.error());
    }
    X509* ca = authority->get();
    X509* server = leaf->get();
    // The order matters, and the first failure stops the chain. Each certificate is signed last,
    // since a change after signing would invalidate the signature. The authority gets its key
    // identifier before the leaf's "keyid:always" copies it. The critical name constraints,
    // CA:TRUE and pathlen:0 are what is_our_authority tests for, so a change to them here must be
    // made there too, or new identities will be refused. X509_sign returns the signature's length,
    // hence the comparison with zero.
    const bool built =
        X509_set_issuer_name(ca, authority_subject.get()) == 1 &&
        add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
        add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") &&
        add_extension(ca, ca, NID_name_constraints,
                      "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,"
                      "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff") &&
        add_extension(ca, ca, NID_subject_key_identifier, "hash") &&
        X509_sign(ca, authority_key->get(), EVP_sha256()) > 0 &&
        X509_set_issuer_name(server, authority_subject.get()) == 1 &&
        add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE") &&
        add_extension(server, ca, NID_key_usage, "critical,digitalSignature") &&
        add_extension(server, ca, NID_ext_key_usage, "serverAuth") &&
        add_extension(server, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") &&
        add_extension(server, ca, NID_subject_key_identifier, "hash") &&
        add_extension(server, ca, NID_authority_key_identifier, "keyid:always") &&
        X509_sign(server, authority_key->get(), EVP_sha256()) > 0;
    if (!built) {
        return common::fail(openssl_error("Yerel sertifikalar imzalanamadı"));
    }
    authority_key->reset();

    auto leaf_pem = pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, server); });
    auto authority_pem = pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, ca); });
    // No cipher is given, so the key is written unencrypted. Once stored, it is protected by the
    // file's mode, which file_problem checks.
    auto key_pem = pem_text([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, leaf_key->get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (!leaf_pem || !authority_pem || !key_pem) {
        // pem_text has already taken the entries from OpenSSL's queue, so there is no detail left
        // to add.
        return common::fail("Yerel sertifikalar PEM olarak yazılamadı");
    }
    // Passing through time_t cuts the time to whole seconds, just as for the certificate, so
    // check_identity later reads the same expiry from the leaf.
    return IssuedIdentity{std::move(*leaf_pem), std::move(*key_pem), std::move(*authority_pem),
                          std::chrono::system_clock::from_time_t(
                              std::chrono::system_clock::to_time_t(now + kValidity))};
}

}  // namespace corvane::tls
