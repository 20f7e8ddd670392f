#pragma once

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace corvane {

// The DNS name under which pages address the agent; the certificate is issued for it and both
// file names in `certs` are formed from it.
inline constexpr std::string_view kLoopbackHostName = "localhost";

// The TLS server configuration: built once, then shared read-only by every connection.
using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;

// Loads `certs/localhost.pem` (the chain) and `certs/localhost.key` into a server
// configuration: from `app_root` when a development tree keeps them there, else from the user's
// own identity, made or renewed first (local_identity.hpp). TLS 1.2 and 1.3 only, no client
// certificates, no ALPN. Every step is logged under
// "corvane::tls". `app_root` comes as the result of looking it up (the product passes
// common::app_root()) because a failed look-up is one of this operation's own failures.
common::Result<TlsConfig> load_tls_config(const common::Result<std::filesystem::path>& app_root);

}  // namespace corvane
