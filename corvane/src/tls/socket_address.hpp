#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <string_view>

#include "system_io.hpp"

namespace corvane::tls {

// "127.0.0.1:3857" or "[::1]:3857" as an endpoint. Only literal addresses: the listening address
// is never looked up by name.
std::expected<boost::asio::ip::tcp::endpoint, IoError> parse_socket_address(std::string_view text);

// An endpoint in the same form.
std::string socket_address_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace corvane::tls
