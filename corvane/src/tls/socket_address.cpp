/*
 * Converts between "host:port" text and a TCP endpoint, with square brackets required around IPv6
 * addresses and refused around IPv4 ones.
 */
#include "socket_address.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace corvane::tls {

std::expected<boost::asio::ip::tcp::endpoint, IoError> parse_socket_address(std::string_view text) {
    const IoError invalid{"InvalidInput", std::nullopt, "geçersiz soket adresi"};
    // The last colon is the split, since an IPv6 address has colons of its own: "[::1]:3857" gives
    // "[::1]" and "3857".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(invalid);
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    const bool bracketed = host.starts_with('[') && host.ends_with(']') && host.size() >= 2;
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    std::uint16_t port = 0;
    const auto [end, problem] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character it cannot use, so the end test is what refuses
    // "80x"; "65536" fails as out of range for 16 bits.
    if (port_text.empty() || problem != std::errc() || end != port_text.data() + port_text.size()) {
        return std::unexpected(invalid);
    }
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(host), error);
    if (error || address.is_v6() != bracketed) {
        return std::unexpected(invalid);
    }
    return boost::asio::ip::tcp::endpoint(address, port);
}

std::string socket_address_text(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                           : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace corvane::tls
