#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "corvane/card_records.hpp"

namespace corvane {

// The record of a certificate object when its value is a signing-capable certificate; nothing
// otherwise. The mechanism list is left empty: the listing reads it after announcing the record.
std::optional<CertificateInfo> signing_certificate_record(std::string slot_id,
                                                          std::span<const std::uint8_t> label,
                                                          std::span<const std::uint8_t> value);

}  // namespace corvane
