#pragma once

#include <boost/beast/websocket/stream.hpp>
#include <boost/version.hpp>

#include "common/secret_memory.hpp"

// Beast unmasks every frame in place in the stream's own read buffer and leaves it there until
// later frames overwrite it, so the last message of a page (a PIN, perhaps) would stay in memory
// for the connection's life. No public interface reaches that buffer; its owner is a private
// member, reached here through an explicit instantiation (which may name private members).
namespace corvane::detail {

static_assert(BOOST_VERSION / 100 == 1081,
              "check that this Beast still unmasks into impl_->rd_buf before moving to it");

// The friend is defined, for exactly one Stream, by the robber's instantiation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
template <class Stream>
struct WebSocketImplAccess {
    friend auto websocket_impl_member(WebSocketImplAccess);
};
#pragma GCC diagnostic pop

template <class Stream, auto Member>
struct WebSocketImplRobber {
    friend auto websocket_impl_member(WebSocketImplAccess<Stream>) { return Member; }
};

// Wipes the part of `stream`'s read buffer that holds no unread bytes: after a message has been
// taken, everything it was read through. Bytes of a following frame already read stay.
template <class Stream>
void wipe_websocket_read_buffer(Stream& stream) {
    auto& buffer = (stream.*websocket_impl_member(WebSocketImplAccess<Stream>{}))->rd_buf;
    for (const auto& region : buffer.prepare(buffer.capacity() - buffer.size())) {
        common::wipe(region.data(), region.size());
    }
}

}  // namespace corvane::detail
