#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "corvane/tls_config.hpp"
#include "corvane/tls_pem_sections.hpp"

namespace corvane::tls {

// The server configuration from DER: the chain (end-entity first) and the key section as found in
// the .key file. The error is OpenSSL's reason, for a key it cannot use, a key that does not
// belong to the end-entity certificate, or an undecodable certificate.
std::expected<TlsConfig, std::string> build_server_context(
    const std::vector<std::vector<std::uint8_t>>& chain, const PemSection& key);

}  // namespace corvane::tls
