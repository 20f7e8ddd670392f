#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <string_view>

// What a certificate's subject says about its owner.
namespace corvane {

// The ASCII digits, in order, of the subject's first attribute of type `oid` (dotted). Nothing
// when there is no such attribute, its value is not a UTF8String, NumericString, PrintableString
// or IA5String, or it holds no digit.
std::optional<std::string> subject_digits(const X509& certificate, std::string_view oid);

// The subject's first commonName, cleaned like a token text. Nothing when there is none, its
// value has a type other than those of subject_digits, or nothing is left after cleaning.
std::optional<std::string> owner_common_name(const X509& certificate);

// The digits of the organizationIdentifier, else those of the serialNumber, else "".
std::string owner_id_number(const X509& certificate);

}  // namespace corvane
