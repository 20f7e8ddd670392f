#pragma once

#include <span>
#include <string>
#include <string_view>

#include "corvane/card_records.hpp"

// The texts of one certificate card on the certificates page, taken from the worker's records.
// Distinguished names are only split at commas and each component trimmed; values are never
// unescaped.
namespace tarnwell::app {

// "{C} {serialNumber}\n{CN}" when all three are present, else the CN, else "(Kurum) {O}", else the
// subject itself (cut to 40 characters plus "..." when longer). A repeated attribute counts with
// its last value.
std::string certificate_owner_name(std::string_view subject);

// The first CN value of the subject; the whole subject when it has no CN.
std::string certificate_card_title(std::string_view subject);

// The first CN value of the issuer; the whole issuer when it has no CN.
std::string certificate_issuer_name(std::string_view issuer);

// The token that holds a certificate: the first one in its slot; null when none is listed.
const corvane::TokenSlotInfo* certificate_token(const corvane::CertificateInfo& certificate,
                                                std::span<const corvane::TokenSlotInfo> tokens);

// The line under the card title: the token's label, else "{manufacturer} {model}", else
// "Slot {slot_id}", for the certificate's token.
std::string token_description(const corvane::CertificateInfo& certificate,
                              std::span<const corvane::TokenSlotInfo> tokens);

// What the certificate is for, from its KeyUsage: "Nitelikli imza" (nonRepudiation) or
// "Kimlik doğrulama" (digitalSignature only); "" when the record's certificate does not parse.
std::string certificate_use_text(const corvane::CertificateInfo& certificate);

// The "Sertifika Türü" of a card: what the certificate is for, else its label. Cards with an
// authentication and a qualified certificate often label both alike.
std::string certificate_kind_text(const corvane::CertificateInfo& certificate);

// A certificate as the signing PIN dialog offers it: "{card title} - {use} - {token description}"
// ("{card title} - {token description}" when the use is unknown).
std::string certificate_choice_label(const corvane::CertificateInfo& certificate,
                                     std::span<const corvane::TokenSlotInfo> tokens);

}  // namespace tarnwell::app
