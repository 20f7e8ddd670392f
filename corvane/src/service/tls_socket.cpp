/*
 * Drives OpenSSL one non-blocking call at a time on a socket it owns. accept_step, read_step and
 * write_step clear the thread's error queue and errno, make their call and let finish() turn the
 * outcome into a TlsStep: done, wait for the socket, or failed. A fatal failure sets broken_,
 * which later keeps send_close_notify from touching the TLS state.
 */
#include "tls_socket.hpp"

#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>

namespace corvane::service {

namespace asio = boost::asio;

TlsSocket::TlsSocket(asio::ip::tcp::socket socket, SSL_CTX* context)
    : socket_(std::move(socket)), ssl_(SSL_new(context)) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    // SSL_set_fd does not take over the descriptor: closing it remains the job of socket_.
    if (ssl_ && SSL_set_fd(ssl_.get(), socket_.native_handle()) == 1) {
        SSL_set_accept_state(ssl_.get());
        // Retries of a write hand over the same bytes, not always at the same address.
        SSL_set_mode(ssl_.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    } else {
        // A null ssl_ marks the socket as unusable: the steps then report no_memory.
        ssl_.reset();
    }
}

TlsStep TlsSocket::finish(int result, std::size_t bytes) {
    // Saved first, because the calls below may change errno.
    const int saved_errno = errno;
    if (result == 1) {
        return {TlsStep::Kind::Done, bytes, {}};
    }
    const int kind = SSL_get_error(ssl_.get(), result);
    switch (kind) {
        case SSL_ERROR_WANT_READ:
            return {TlsStep::Kind::WantRead, 0, {}};
        case SSL_ERROR_WANT_WRITE:
            return {TlsStep::Kind::WantWrite, 0, {}};
        case SSL_ERROR_ZERO_RETURN:  // the peer's close_notify
            return {TlsStep::Kind::Failed, 0, asio::error::eof};
        default:
            break;
    }
    broken_ = true;
    // The steps set errno to 0 beforehand, so a non-zero value comes from this call, for example
    // ECONNRESET.
    if (kind == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && saved_errno != 0) {
        return {TlsStep::Kind::Failed, 0,
                boost::system::error_code(saved_errno, boost::system::system_category())};
    }
    const unsigned long reason = ERR_get_error();
    if (reason == 0 || ERR_GET_REASON(reason) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // The peer went away without a close_notify.
        return {TlsStep::Kind::Failed, 0, asio::ssl::error::stream_truncated};
    }
    return {TlsStep::Kind::Failed, 0,
            boost::system::error_code(static_cast<int>(reason), asio::error::get_ssl_category())};
}

// Every step starts with an empty error queue: the queue belongs to the thread, which serves
// other connections in between.
TlsStep TlsSocket::accept_step() {
    if (!ssl_) {
        return {TlsStep::Kind::Failed, 0, asio::error::no_memory};
    }
    ERR_clear_error();
    errno = 0;
    return finish(SSL_accept(ssl_.get()), 0);
}

template <class Call>
TlsStep TlsSocket::transfer(std::size_t size, Call call) {
    if (!ssl_) {
        return {TlsStep::Kind::Failed, 0, asio::error::no_memory};
    }
    // Nothing to transfer is done at once, without asking OpenSSL or waiting for the peer.
    if (size == 0) {
        return {TlsStep::Kind::Done, 0, {}};
    }
    ERR_clear_error();
    errno = 0;
    std::size_t done = 0;
    const int result = call(done);
    return finish(result, done);
}

TlsStep TlsSocket::read_step(void* data, std::size_t size) {
    return transfer(size, [&](std::size_t& done) {
        return SSL_read_ex(ssl_.get(), data, size, &done);
    });
}

TlsStep TlsSocket::write_step(const void* data, std::size_t size) {
    return transfer(size, [&](std::size_t& done) {
        return SSL_write_ex(ssl_.get(), data, size, &done);
    });
}

void TlsSocket::send_close_notify() noexcept {
    // An alert can go out only after the handshake and without a fatal error before it. The sent
    // flag keeps it to one, since async_close sends it and then ends in close(), which comes here
    // again.
    if (ssl_ && !broken_ && SSL_is_init_finished(ssl_.get()) == 1 &&
        (SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) == 0) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());  // one try: the peer's answer is not waited for
        ERR_clear_error();
    }
}

void TlsSocket::close() noexcept {
    send_close_notify();
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void teardown(boost::beast::role_type, TlsSocket& socket, boost::system::error_code& error) {
    socket.close();
    error = {};
}

}  // namespace corvane::service
