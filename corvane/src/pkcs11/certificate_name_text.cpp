#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hex.hpp"
#include "common/utf8.hpp"
#include "corvane/certificate_text.hpp"
#include "corvane/openssl_owner.hpp"
#include "corvane/x509_certificate.hpp"
#include "wide_text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kInvalidName = "<X509Error: Invalid X.509 name>";

// Our own table rather than OpenSSL's, so the text does not change with the library version.
// OpenSSL's short names, except that surname and givenName are spelled out: Turkish certificates
// carry serialNumber beside them, and "SN" would read as the serial number.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kShortNames = {{
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "surname"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "title"},
    {"2.5.4.13", "description"},
    {"2.5.4.15", "businessCategory"},
    {"2.5.4.17", "postalCode"},
    {"2.5.4.41", "name"},
    {"2.5.4.42", "givenName"},
    {"2.5.4.43", "initials"},
    {"2.5.4.44", "generationQualifier"},
    {"2.5.4.46", "dnQualifier"},
    {"2.5.4.65", "pseudonym"},
    {"2.5.4.97", "organizationIdentifier"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
}};

std::string attribute_name(const ASN1_OBJECT* object) {
    std::string oid = oid_text(object);
    const auto* known =
        std::ranges::find(kShortNames, oid, [](const auto& row) { return row.first; });
    return known != kShortNames.end() ? std::string(known->second) : oid;
}

bool is_single_byte_string(int type) {
    switch (type) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_NUMERICSTRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_T61STRING:
        case V_ASN1_VIDEOTEXSTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_GRAPHICSTRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_GENERALSTRING:
        case V_ASN1_OBJECT_DESCRIPTOR:
            return true;
        default:
            return false;
    }
}

// The content octets of a value as it is encoded in the certificate. OpenSSL keeps some types in
// other shapes (a BIT STRING without its unused-bits octet, a SEQUENCE with its header), so the
// value is encoded again and its header dropped.
std::optional<std::vector<std::uint8_t>> content_octets(const ASN1_STRING& value) {
    const int type = ASN1_STRING_type(&value);
    if (type == V_ASN1_BOOLEAN || type == V_ASN1_NULL || type == V_ASN1_OBJECT) {
        return std::nullopt;  // not held as an ASN1_STRING; a name never yields these
    }
    Asn1TypeOwner any(ASN1_TYPE_new());
    if (!any || ASN1_TYPE_set1(any.get(), type, &value) != 1) {
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_TYPE(any.get(), &der);
    const OpenSslBytesOwner der_owner(der);
    if (length <= 0) {
        return std::nullopt;
    }
    const unsigned char* content = der;
    long content_length = 0;
    int tag = 0;
    int tag_class = 0;
    if ((ASN1_get_object(&content, &content_length, &tag, &tag_class, length) & 0x80) != 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(content, content + content_length);
}

std::optional<std::string> value_text(const ASN1_STRING* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes(ASN1_STRING_get0_data(value),
                                              static_cast<std::size_t>(ASN1_STRING_length(value)));
    const int type = ASN1_STRING_type(value);
    if (is_single_byte_string(type)) {
        // OpenSSL reads the eight-bit types as Latin-1, which hides bytes that have no place in
        // them; we take UTF-8 only and call anything else an undecodable name.
        std::string text(bytes.begin(), bytes.end());
        return common::is_valid_utf8(text) ? std::optional(std::move(text)) : std::nullopt;
    }
    if (type == V_ASN1_BMPSTRING) {
        return detail::utf16be_to_utf8(bytes);
    }
    if (type == V_ASN1_UNIVERSALSTRING) {
        return detail::utf32be_to_utf8(bytes);
    }
    auto octets = content_octets(*value);
    if (!octets) {
        return std::nullopt;
    }
    std::string hex = common::hex_encode(*octets);
    std::ranges::transform(hex, hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

}  // namespace

std::string name_text(const X509_NAME* name) {
    if (name == nullptr) {
        return std::string(kInvalidName);
    }
    std::string text;
    int previous_set = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const auto value = value_text(X509_NAME_ENTRY_get_data(entry));
        if (!value) {
            return std::string(kInvalidName);
        }
        // Entries of one multi-valued RDN share their set number.
        const int set = X509_NAME_ENTRY_set(entry);
        if (i > 0) {
            text += set == previous_set ? " + " : ", ";
        }
        previous_set = set;
        text += attribute_name(X509_NAME_ENTRY_get_object(entry));
        text += '=';
        text += *value;
    }
    return text;
}

}  // namespace corvane
