#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/signing_service.hpp"

// The card operations as a connection awaits them: run on the blocking pool, never failing
// outside their results.
namespace corvane::service {

// The signing of a page's hash. A job that breaks down gives the single error "İmzalama görevi
// çöktü: {reason}".
boost::asio::awaitable<OperationResult<SignatureData>> sign_hash(
    const ServiceCardAccess& card, boost::asio::any_io_executor pool, std::string slot_id,
    std::string pin, std::vector<std::uint8_t> hash, std::optional<std::string> certificate,
    std::optional<std::string> uuid);

// The certificate listing. A job that breaks down gives the single error "Sertifika listeleme
// görevi çöktü: {reason}".
boost::asio::awaitable<OperationResult<std::vector<CertificateInfo>>> list_certificates(
    const ServiceCardAccess& card, boost::asio::any_io_executor pool);

}  // namespace corvane::service
