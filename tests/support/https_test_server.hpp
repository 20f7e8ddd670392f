/*
 * Gives tests an HTTPS server and a CONNECT proxy on loopback ports the system chooses. Each binds
 * in its constructor, then runs an accept loop on its own thread, which starts one coroutine per
 * connection. Those coroutines record what was asked for under a mutex, because the test reads the
 * records from another thread. The destructors stop that thread first, while the members the
 * coroutines use still exist.
 */
#pragma once

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Servers for tests of HTTPS clients: a small HTTPS server on a loopback port answering from a
// route function, and an HTTP CONNECT proxy. Each runs on a thread of its own until destroyed.
namespace test_support {

namespace https_detail {

namespace asio = boost::asio;
using asio::ip::tcp;

// Runs an io_context on its own thread; stops and joins it on destruction.
class ServerThread {
  public:
    ServerThread() = default;
    ~ServerThread() { stop(); }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    asio::io_context& io() { return io_; }
    void start(asio::awaitable<void> main) {
        // The coroutine is queued before the thread starts, because run() returns at once when the
        // io_context has no work. Call start once: assigning over a thread that is still joinable
        // ends the program.
        asio::co_spawn(io_, std::move(main), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Call first in the owner's destructor: the coroutines use the owner's members.
    void stop() {
        // Coroutines waiting for the network do not finish; they stay suspended and are destroyed
        // with io_. A second call, from ~ServerThread after the owner's, finds nothing to join.
        io_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    asio::io_context io_;
    std::thread thread_;
};

// The request line and headers up to the blank line.
inline asio::awaitable<std::string> read_head(auto& stream) {
    std::string head;
    // The read may take in bytes past the blank line, while length counts only up to its end. "GET
    // / HTTP/1.1", the blank line and 3 more bytes give length 18 of 21, and resize drops the 3.
    const std::size_t length = co_await asio::async_read_until(stream, asio::dynamic_buffer(head),
                                                               "\r\n\r\n", asio::use_awaitable);
    head.resize(length);
    co_return head;
}

}  // namespace https_detail

struct HttpsReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    bool cut_short = false;  // announces 100 bytes more than it sends, then closes
};

// A JSON answer with status 200.
inline HttpsReply json_reply(std::string body) {
    return {200, "OK", {"Content-Type: application/json"}, std::move(body), false};
}
inline HttpsReply redirect_reply(std::string location) {
    return {302, "Found", {"Location: " + location}, "", false};
}

// The route function is called on the server's thread, so state it shares with the test needs its
// own locking. A slow route holds up the other connections, which run on the same thread.
class HttpsTestServer {
  public:
    using Routes = std::function<HttpsReply(const std::string& target)>;

    // Serves on 127.0.0.1 with the certificate chain file and the PEM key text given.
    HttpsTestServer(const std::filesystem::path& certificate_chain, const std::string& key_pem,
                    Routes routes)
        : routes_(std::move(routes)) {
        tls_.use_certificate_chain_file(certificate_chain.string());
        tls_.use_private_key(boost::asio::buffer(key_pem), boost::asio::ssl::context::pem);
        acceptor_.open(https_detail::tcp::v4());
        acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        // Comes last, since from here on the coroutines read the members set above. The socket
        // already listens, so a client may connect as soon as the constructor returns.
        thread_.start(accept_loop());
    }
    // Members declared after thread_ are destroyed before it, so its own destructor would stop the
    // loop too late.
    ~HttpsTestServer() { thread_.stop(); }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string url(const std::string& path) const {
        // The certificate has to cover localhost for a client that checks names, although the
        // socket is bound to 127.0.0.1.
        return "https://localhost:" + std::to_string(port_) + path;
    }
    // The head of every request so far, in order.
    [[nodiscard]] std::vector<std::string> request_heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

  private:
    static std::string response_text(const HttpsReply& reply) {
        // With cut_short, a 20-byte body is announced as 120 bytes, so the client sees the
        // connection end early.
        const std::size_t announced = reply.body.size() + (reply.cut_short ? 100 : 0);
        std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                           "\r\nContent-Length: " + std::to_string(announced) +
                           "\r\nConnection: close\r\n";
        for (const auto& header : reply.headers) {
            text += header + "\r\n";
        }
        return text + "\r\n" + reply.body;
    }

    boost::asio::awaitable<void> serve(https_detail::tcp::socket socket) {
        namespace asio = boost::asio;
        asio::ssl::stream<https_detail::tcp::socket> stream(std::move(socket), tls_);
        try {
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            const std::string head = co_await https_detail::read_head(stream);
            {
                // The head is recorded before the reply goes out, so a client that has its answer
                // will find its request in request_heads. The lock is released before the next
                // co_await.
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
            }
            // The target is the text between the first two spaces: "GET /a?b=1 HTTP/1.1" gives
            // start 4, the next space at 10, and the 6 characters "/a?b=1". A std::exception from
            // the route ends the connection without a reply.
            const std::size_t start = head.find(' ') + 1;
            const HttpsReply reply = routes_(head.substr(start, head.find(' ', start) - start));
            // The temporary response text lives until the whole co_await expression is done, so
            // the buffer stays valid during the write.
            co_await asio::async_write(stream, asio::buffer(response_text(reply)),
                                       asio::use_awaitable);
            // close_notify, then the client's own close
            co_await stream.async_shutdown(asio::use_awaitable);
        } catch (const std::exception&) {
            // The client went away or hung up without close_notify: nothing left to do.
        }
    }

    boost::asio::awaitable<void> accept_loop() {
        while (true) {
            auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
            // Detached, so the loop goes straight back to accepting while this connection is
            // served.
            boost::asio::co_spawn(thread_.io(), serve(std::move(socket)), boost::asio::detached);
        }
    }

    Routes routes_;
    https_detail::ServerThread thread_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
    https_detail::tcp::acceptor acceptor_{thread_.io()};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

// An HTTP proxy that only tunnels: "CONNECT host:port", then bytes both ways.
class ConnectProxy {
  public:
    ConnectProxy() {
        acceptor_.open(https_detail::tcp::v4());
        acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_.start(accept_loop());
    }
    ~ConnectProxy() { thread_.stop(); }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request line of every tunnel asked for, in order.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    using tcp = https_detail::tcp;

    // Copies one direction until the sender finishes or something fails; the end of the stream
    // arrives as an exception from the read.
    static boost::asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
        std::array<char, 4096> buffer{};
        try {
            while (true) {
                const std::size_t length = co_await from.async_read_some(
                    boost::asio::buffer(buffer), boost::asio::use_awaitable);
                co_await boost::asio::async_write(to, boost::asio::buffer(buffer.data(), length),
                                                  boost::asio::use_awaitable);
            }
        } catch (const std::exception&) {
        }
        // Only the sending side is closed, so the receiver learns that no more data comes while
        // the other direction goes on.
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
    }

    boost::asio::awaitable<void> tunnel(tcp::socket client) {
        using namespace boost::asio::experimental::awaitable_operators;
        try {
            const std::string head = co_await https_detail::read_head(client);
            const std::string line = head.substr(0, head.find("\r\n"));
            {
                // Recorded before connecting, so tunnels that fail are listed too.
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            // "CONNECT localhost:8443 HTTP/1.1" gives start 8 and the authority "localhost:8443",
            // which the last colon splits into host "localhost" and port "8443".
            const std::size_t start = line.find(' ') + 1;
            const std::string authority = line.substr(start, line.find(' ', start) - start);
            const std::size_t colon = authority.rfind(':');
            tcp::resolver resolver(thread_.io());
            tcp::socket server(thread_.io());
            // If resolving or connecting fails, the exception ends the tunnel and the client's
            // connection closes without an HTTP answer.
            co_await boost::asio::async_connect(
                server,
                co_await resolver.async_resolve(authority.substr(0, colon),
                                                authority.substr(colon + 1),
                                                boost::asio::use_awaitable),
                boost::asio::use_awaitable);
            static constexpr std::string_view kEstablished =
                "HTTP/1.1 200 Connection established\r\n\r\n";
            co_await boost::asio::async_write(client, boost::asio::buffer(kEstablished),
                                              boost::asio::use_awaitable);
            // Waits for both directions. Since pump catches its exceptions, one direction ending
            // does not cancel the other, and both sockets live in this coroutine until then.
            co_await (pump(client, server) && pump(server, client));
        } catch (const std::exception&) {
        }
    }

    boost::asio::awaitable<void> accept_loop() {
        while (true) {
            auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
            boost::asio::co_spawn(thread_.io(), tunnel(std::move(socket)), boost::asio::detached);
        }
    }

    https_detail::ServerThread thread_;
    tcp::acceptor acceptor_{thread_.io()};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace test_support
