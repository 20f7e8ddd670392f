#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "corvane/tls_config.hpp"

namespace corvane {

// The only address the product listens on: IPv4 loopback, never reachable from another host.
inline constexpr std::string_view kServiceAddress = "127.0.0.1:3857";

// What the signing service starts from: the bound, listening, non-blocking socket and the TLS
// configuration every connection shares. Both move into the service thread.
struct SecureListener {
    boost::asio::ip::tcp::acceptor listener;
    TlsConfig tls_config;
};

// Loads the TLS configuration (load_tls_config with `app_root`), then binds `address`
// ("IP:port", "[IPv6]:port") with a backlog of 128 on `io`. Every step is logged under
// "corvane::tls"; on failure nothing stays open and the port stays free.
common::Result<SecureListener> create_secure_listener(
    boost::asio::io_context& io, std::string_view address,
    const common::Result<std::filesystem::path>& app_root);

}  // namespace corvane
