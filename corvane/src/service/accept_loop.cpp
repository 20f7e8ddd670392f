/*
 * Runs the accept loop as one coroutine: it waits for a connection, starts a separate task for it
 * and returns to accepting without waiting for that task. Accept errors go three ways: a passing
 * shortage is logged and retried after a pause, an error during a stop ends the loop quietly, and
 * another error is logged and ends it. The stop flag is read only after an accept has completed,
 * so setting it does not by itself wake a pending accept.
 */
#include "accept_loop.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include "../tls/socket_address.hpp"
#include "../tls/system_io.hpp"
#include "common/log.hpp"

namespace corvane::service {

namespace asio = boost::asio;
namespace log = common::log;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "corvane";

// Running out of descriptors or memory passes when connections close; ending the service for
// good over it would let any local program switch signing off by opening enough connections.
bool passes_by_itself(const boost::system::error_code& error) {
    // The errno values below have their meaning only in the system category; another category may
    // use the same numbers for something else.
    if (error.category() != boost::system::system_category()) {
        return false;
    }
    const int number = error.value();
    return number == EMFILE || number == ENFILE || number == ENOBUFS || number == ENOMEM;
}

// Completion handler of each connection task. A null pointer means the task returned normally;
// otherwise rethrowing is how the exception's text is reached.
void log_task_failure(const std::exception_ptr& failure) {
    if (!failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        log::error(kTarget, fmt::format("[WSS][HATA] Bağlantı görevi beklenmedik biçimde bitti: {}",
                                        error.what()));
    } catch (...) {
        log::error(kTarget, "[WSS][HATA] Bağlantı görevi beklenmedik biçimde bitti.");
    }
}

}  // namespace

asio::awaitable<void> ws_sign_server_with_ui(tcp::acceptor& listener,
                                             std::shared_ptr<const ConnectionShared> shared,
                                             UiBridgeServiceEnds ends,
                                             const std::atomic<bool>& stopping) {
    log::info(kTarget, "[WSS] ws_sign_server_with_ui BAŞLADI. TLS WebSocket sunucusu accept "
                       "döngüsüne giriyor...");
    boost::system::error_code address_error;
    const auto local = listener.local_endpoint(address_error);
    // The address is needed for the log alone, so failing to read it does not keep the loop from
    // starting.
    if (address_error) {
        log::warn(kTarget, fmt::format("[WSS] local_addr okunamadı: {}",
                                       tls::io_error_from(address_error).text));
    } else {
        log::info(kTarget, fmt::format("[WSS] Dinlenen adres (accept loop): {}",
                                       tls::socket_address_text(local)));
    }
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        // Each accepted socket gets a new strand, so the handlers of one connection never overlap
        // while different connections can run in parallel. The error arrives as a value instead of
        // an exception.
        auto [error, socket] = co_await listener.async_accept(
            asio::make_strand(listener.get_executor()), asio::as_tuple(asio::use_awaitable));
        // The stop flag is tested here too, so that a shortage during shutdown ends the loop
        // instead of starting another retry.
        if (error && !stopping && passes_by_itself(error)) {
            const auto failure = tls::io_error_from(error);
            log::warn(kTarget, fmt::format("[WSS][UYARI] Bağlantı şimdilik kabul edilemedi, "
                                           "yeniden denenecek: kind={}, {}",
                                           failure.kind, failure.text));
            // Without the pause a lasting shortage would make accept fail again at once and keep a
            // thread busy; this way there are at most about ten tries a second.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (error) {
            if (!stopping) {
                const auto failure = tls::io_error_from(error);
                log::error(kTarget, fmt::format("[WSS][HATA] listener.accept() başarısız oldu, "
                                                "accept döngüsü SONLANIYOR: kind={}, {}",
                                                failure.kind, failure.text));
            }
            break;
        }
        boost::system::error_code peer_error;
        // The peer may have disconnected already. The connection is still handed on, with a
        // placeholder for its address.
        const auto peer = socket.remote_endpoint(peer_error);
        const std::string peer_text =
            peer_error ? std::string("<bilinmiyor>") : tls::socket_address_text(peer);
        log::info(kTarget,
                  fmt::format("[WSS] Yeni TCP bağlantısı kabul edildi. Peer: {}", peer_text));
        // Taken before the call below, whose arguments move the socket away in an unspecified
        // order.
        auto strand = socket.get_executor();
        // The task receives its own copies of the shared pointer and the bridge ends, so the
        // shared data outlives this loop while connections remain.
        asio::co_spawn(strand, serve_connection(std::move(socket), peer_text, shared, ends),
                       log_task_failure);
    }
    log::warn(kTarget, "[WSS][UYARI] accept döngüsü sona erdi. WebSocket sunucusu DURDU (artık "
                       "yeni bağlantı kabul edilmiyor).");
}

}  // namespace corvane::service
