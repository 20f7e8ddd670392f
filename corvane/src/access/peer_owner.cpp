#include "corvane/peer_owner.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "../tls/system_io.hpp"

namespace corvane {
namespace {

using boost::asio::ip::tcp;

constexpr std::string_view kBlanks = " \t\r";
// Column 3 ("st"): a socket in TIME_WAIT has no owner any more; the kernel reports uid 0 for it.
constexpr std::string_view kTimeWait = "06";

// The address as the kernel prints it: each 32-bit word as it lies in memory, "%08X", then the
// port in host order, "%04X".
std::string table_address(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::array<unsigned char, 16> bytes{};
    std::size_t size = 4;
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::memcpy(bytes.data(), v4.data(), v4.size());
    } else {
        const auto v6 = address.to_v6().to_bytes();
        std::memcpy(bytes.data(), v6.data(), v6.size());
        size = 16;
    }
    std::string text;
    for (std::size_t offset = 0; offset < size; offset += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + offset, sizeof word);
        text += fmt::format("{:08X}", word);
    }
    text += fmt::format(":{:04X}", endpoint.port());
    return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The next blank-separated field of `line`, consumed from it; empty at the end.
std::string_view next_field(std::string_view& line) {
    const auto begin = line.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    const auto end = std::min(line.find_first_of(kBlanks), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

// The uid of one table row when its addresses are these; the header and malformed rows have none.
std::optional<uid_t> row_owner(std::string_view row, std::string_view local,
                               std::string_view remote) {
    const std::string_view slot = next_field(row);
    if (slot.size() < 2 || !slot.ends_with(':')) {
        return std::nullopt;
    }
    if (!equal_ignoring_case(next_field(row), local) ||
        !equal_ignoring_case(next_field(row), remote)) {
        return std::nullopt;
    }
    if (next_field(row) == kTimeWait) {
        return std::nullopt;
    }
    // tx_queue:rx_queue, tr:tm->when, retrnsmt, then uid.
    for (int skipped = 0; skipped < 3; ++skipped) {
        next_field(row);
    }
    const std::string_view uid_text = next_field(row);
    uid_t uid = 0;
    const auto [end, problem] =
        std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (uid_text.empty() || problem != std::errc() || end != uid_text.data() + uid_text.size()) {
        return std::nullopt;
    }
    return uid;
}

std::optional<uid_t> owner_in_file(const char* file, const tcp::endpoint& socket_local,
                                   const tcp::endpoint& socket_remote) {
    const auto table = tls::read_whole_file(file);
    if (!table) {
        return std::nullopt;
    }
    return socket_owner_in_table(*table, socket_local, socket_remote);
}

tcp::endpoint as_v4(const tcp::endpoint& endpoint) {
    return {
        boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, endpoint.address().to_v6()),
        endpoint.port()};
}

tcp::endpoint as_v4_mapped(const tcp::endpoint& endpoint) {
    return {
        boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, endpoint.address().to_v4()),
        endpoint.port()};
}

}  // namespace

std::optional<uid_t> socket_owner_in_table(std::string_view table,
                                           const tcp::endpoint& socket_local,
                                           const tcp::endpoint& socket_remote) {
    const std::string local = table_address(socket_local);
    const std::string remote = table_address(socket_remote);
    while (!table.empty()) {
        const auto end = std::min(table.find('\n'), table.size());
        const auto owner = row_owner(table.substr(0, end), local, remote);
        if (owner) {
            return owner;
        }
        table.remove_prefix(std::min(end + 1, table.size()));
    }
    return std::nullopt;
}

std::optional<uid_t> connection_peer_owner(const tcp::endpoint& ours, const tcp::endpoint& peer) {
    const auto ours_address = ours.address();
    const auto peer_address = peer.address();
    if (ours_address.is_v4() && peer_address.is_v4()) {
        if (auto owner = owner_in_file("/proc/net/tcp", peer, ours)) {
            return owner;
        }
        // A client's IPv6 socket connected to ::ffff:127.0.0.1 (Java's default, for one) is
        // listed only in the IPv6 table, under the v4-mapped forms of both ends.
        return owner_in_file("/proc/net/tcp6", as_v4_mapped(peer), as_v4_mapped(ours));
    }
    if (!ours_address.is_v6() || !peer_address.is_v6()) {
        return std::nullopt;
    }
    if (auto owner = owner_in_file("/proc/net/tcp6", peer, ours)) {
        return owner;
    }
    // A dual-stack listener sees IPv4 clients as v4-mapped; the client's own socket may be a
    // plain IPv4 one, listed only in the IPv4 table.
    if (ours_address.to_v6().is_v4_mapped() && peer_address.to_v6().is_v4_mapped()) {
        return owner_in_file("/proc/net/tcp", as_v4(peer), as_v4(ours));
    }
    return std::nullopt;
}

}  // namespace corvane
