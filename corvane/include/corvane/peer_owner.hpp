#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

// Who is behind a loopback socket, from the kernel's TCP tables: the service refuses pages whose
// browser runs as another user of this machine, before any TLS byte is exchanged, and finds the
// socket that holds an address it cannot listen on.
namespace corvane {

// The uid owning the socket whose own address is `socket_local` and whose peer is `socket_remote`,
// found in the text of a kernel TCP table (/proc/net/tcp or /proc/net/tcp6 format). None when no
// row matches.
std::optional<uid_t> socket_owner_in_table(std::string_view table,
                                           const boost::asio::ip::tcp::endpoint& socket_local,
                                           const boost::asio::ip::tcp::endpoint& socket_remote);

// For a connection we accepted (our end `ours`, the client's end `peer`): the uid owning the
// client's socket, i.e. the row whose local address is `peer` and remote address is `ours`, from
// /proc/net/tcp or tcp6 by the address family. None when not found or unreadable.
std::optional<uid_t> connection_peer_owner(const boost::asio::ip::tcp::endpoint& ours,
                                           const boost::asio::ip::tcp::endpoint& peer);

// A listening socket as a TCP table lists it.
struct TableListener {
    uid_t uid;
    std::uint64_t inode;  // names it among a process's descriptors ("socket:[inode]"); 0: unknown
    friend bool operator==(const TableListener&, const TableListener&) = default;
};

// The LISTEN row in a kernel TCP table's text that takes `address`: the one bound to it, or to
// the wildcard address of its family on the same port. None when there is no such row.
std::optional<TableListener> listener_in_table(std::string_view table,
                                               const boost::asio::ip::tcp::endpoint& address);

// The listening socket that takes `address`, from /proc/net/tcp for IPv4 (then a dual-stack or
// v4-mapped listener in /proc/net/tcp6), from /proc/net/tcp6 for IPv6. None when none is listed.
std::optional<TableListener> listening_socket(const boost::asio::ip::tcp::endpoint& address);

}  // namespace corvane
