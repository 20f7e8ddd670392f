#pragma once

#include <cstddef>
#include <span>

#include "corvane/card_records.hpp"

namespace tarnwell::app {

// Which certificate the signing dialog offers first: the first qualified signature certificate,
// as the card signs with when nobody chooses, else the first. 0 for an empty list.
std::size_t preferred_certificate_index(std::span<const corvane::CertificateInfo> certificates);

}  // namespace tarnwell::app
