#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string_view>

// Who is on the other end of a loopback connection: the service refuses pages whose browser runs
// as another user of this machine, before any TLS byte is exchanged.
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

}  // namespace corvane
