#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The two-byte and four-byte string types of X.509 names, as UTF-8.
namespace corvane::detail {

// BMPString content: UCS-2 big endian, the Basic Multilingual Plane only (OpenSSL refuses
// surrogates in it too). A surrogate or an odd length makes it undecodable.
std::optional<std::string> utf16be_to_utf8(std::span<const std::uint8_t> bytes);

// UniversalString content: UCS-4 big endian. A surrogate, a value past U+10FFFF or a length that
// is not a multiple of four makes it undecodable.
std::optional<std::string> utf32be_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace corvane::detail
