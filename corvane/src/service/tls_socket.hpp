#pragma once

#include <openssl/ssl.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "corvane/openssl_owner.hpp"

// A server-side TLS connection run by OpenSSL straight on the non-blocking socket. Pages keep
// their connections open for as long as they are loaded, so an idle connection should cost
// little: this holds only OpenSSL's own state (which frees its record buffers when idle), where
// a BIO-pair stream keeps about 70 KiB of transfer buffers per connection for its whole life.
namespace corvane::service {

using SslOwner = OpenSslOwner<SSL, SSL_free>;

// What one non-blocking OpenSSL call came to.
struct TlsStep {
    enum class Kind { Done, WantRead, WantWrite, Failed };
    Kind kind = Kind::Done;
    std::size_t bytes = 0;
    boost::system::error_code error;
};

class TlsSocket {
  public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using next_layer_type = boost::asio::ip::tcp::socket;

    // `socket` must be connected; it is made non-blocking. A socket for which OpenSSL cannot make
    // its state fails every operation.
    TlsSocket(boost::asio::ip::tcp::socket socket, SSL_CTX* context);

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    next_layer_type& next_layer() noexcept { return socket_; }

    // The steps the asynchronous operations repeat until they are done; never block.
    TlsStep accept_step();
    TlsStep read_step(void* data, std::size_t size);
    TlsStep write_step(const void* data, std::size_t size);
    // A close_notify when the connection is still in a state to send one, then the socket closed.
    void close() noexcept;

    // The orderly end: a close_notify and our half of TCP closed, then whatever the peer still
    // sends read and dropped until it closes too, then the socket closed. Closing at once could
    // reset the connection and lose our last bytes (a 403, a close frame) before the peer has
    // read them.
    template <class Token>
    auto async_close(Token&& token) {
        send_close_notify();
        boost::system::error_code ignored;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        // A peer that never closes its half is not waited for beyond the limit.
        auto drain = std::make_shared<Drain>(socket_.get_executor());
        drain->limit.expires_after(kDrainLimit);
        drain->limit.async_wait([this, drain](boost::system::error_code error) {
            if (!error && !drain->done) {
                boost::system::error_code cancelled;
                socket_.cancel(cancelled);
            }
        });
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(
            [this, drain, started = false](auto& self, boost::system::error_code error = {},
                                           std::size_t = 0) mutable {
                if (started && error) {
                    drain->done = true;
                    drain->limit.cancel();
                    close();
                    self.complete({});
                    return;
                }
                started = true;
                socket_.async_read_some(boost::asio::buffer(drain->bytes), std::move(self));
            },
            token, socket_);
    }

    template <class Token>
    auto async_accept(Token&& token) {
        return run(&TlsSocket::accept_step_any, nullptr, 0, std::forward<Token>(token));
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const boost::asio::mutable_buffer first = first_nonempty(buffers);
        return run(&TlsSocket::read_step_any, first.data(), first.size(),
                   std::forward<Token>(token));
    }

    // Writes the whole sequence as one record when it fits (a WebSocket frame arrives as header
    // and payload): a copy made here stays put while OpenSSL retries the write.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        auto copy = std::make_shared<std::string>();
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::const_buffer piece(*it);
            const std::size_t room = kRecordLimit - copy->size();
            copy->append(static_cast<const char*>(piece.data()), std::min(room, piece.size()));
            if (copy->size() == kRecordLimit) {
                break;
            }
        }
        return run_owning(std::move(copy), std::forward<Token>(token));
    }

  private:
    static constexpr std::size_t kRecordLimit = 16 * 1024;
    static constexpr std::chrono::seconds kDrainLimit{5};

    // What an orderly close reads and drops, and its time limit; everything here runs on the
    // socket's strand, so `done` needs no lock.
    struct Drain {
        explicit Drain(const executor_type& executor) : limit(executor) {}
        boost::asio::steady_timer limit;
        std::array<char, 512> bytes{};
        bool done = false;
    };

    template <class MutableBuffers>
    static boost::asio::mutable_buffer first_nonempty(const MutableBuffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::mutable_buffer piece(*it);
            if (piece.size() != 0) {
                return piece;
            }
        }
        return {};
    }

    // Uniform signatures for the driver below.
    TlsStep accept_step_any(void*, std::size_t) { return accept_step(); }
    TlsStep read_step_any(void* data, std::size_t size) { return read_step(data, size); }
    TlsStep write_step_any(void* data, std::size_t size) { return write_step(data, size); }

    // Repeats `step` until it is done or fails, waiting for the socket between tries. The result
    // never arrives inside the initiating call.
    template <class Token>
    auto run(TlsStep (TlsSocket::*step)(void*, std::size_t), void* data, std::size_t size,
             Token&& token, std::shared_ptr<std::string> keep = {}) {
        enum class Stage { Start, Waiting, Finish };
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            [this, step, data, size, keep = std::move(keep), stage = Stage::Start,
             result = TlsStep()](auto& self, boost::system::error_code waited = {}) mutable {
                if (stage == Stage::Finish) {
                    self.complete(result.error, result.bytes);
                    return;
                }
                if (waited) {
                    self.complete(waited, 0);
                    return;
                }
                result = (this->*step)(data, size);
                switch (result.kind) {
                    case TlsStep::Kind::WantRead:
                        stage = Stage::Waiting;
                        socket_.async_wait(boost::asio::ip::tcp::socket::wait_read, std::move(self));
                        return;
                    case TlsStep::Kind::WantWrite:
                        stage = Stage::Waiting;
                        socket_.async_wait(boost::asio::ip::tcp::socket::wait_write, std::move(self));
                        return;
                    case TlsStep::Kind::Done:
                    case TlsStep::Kind::Failed:
                        break;
                }
                if (stage == Stage::Start) {
                    stage = Stage::Finish;
                    boost::asio::post(std::move(self));
                    return;
                }
                self.complete(result.error, result.bytes);
            },
            token, socket_);
    }

    template <class Token>
    auto run_owning(std::shared_ptr<std::string> copy, Token&& token) {
        void* data = copy->data();
        const std::size_t size = copy->size();
        return run(&TlsSocket::write_step_any, data, size, std::forward<Token>(token),
                   std::move(copy));
    }

    TlsStep finish(int result, std::size_t bytes);
    // A read or write of `size` bytes through `call` (which reports the bytes done).
    template <class Call>
    TlsStep transfer(std::size_t size, Call call);
    void send_close_notify() noexcept;

    boost::asio::ip::tcp::socket socket_;
    SslOwner ssl_;
    bool broken_ = false;  // after a fatal error OpenSSL must not be asked to shut down
};

// How a WebSocket connection over TlsSocket ends after its closing handshake.
void teardown(boost::beast::role_type role, TlsSocket& socket, boost::system::error_code& error);

template <class Handler>
void async_teardown(boost::beast::role_type, TlsSocket& socket, Handler&& handler) {
    socket.async_close(std::forward<Handler>(handler));
}

}  // namespace corvane::service
