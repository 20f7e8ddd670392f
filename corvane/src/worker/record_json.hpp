#pragma once

#include <boost/json/value.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "corvane/card_records.hpp"

// The card records as JSON objects, keys in their fixed order. Readers require every key;
// `path` names the record in reasons ("data[2]").
namespace corvane::detail {

boost::json::value to_json(const CertificateInfo& certificate);
boost::json::value to_json(const TokenSlotInfo& token);
boost::json::value to_json(const SignatureData& signature);

std::expected<CertificateInfo, std::string> certificate_from_json(const boost::json::value& value,
                                                                  std::string_view path);
std::expected<TokenSlotInfo, std::string> token_from_json(const boost::json::value& value,
                                                          std::string_view path);
std::expected<SignatureData, std::string> signature_from_json(const boost::json::value& value,
                                                              std::string_view path);

}  // namespace corvane::detail
