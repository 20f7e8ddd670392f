#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "corvane/secure_listener.hpp"
#include "socket_address.hpp"
#include "system_io.hpp"

namespace corvane {
namespace {

namespace log = common::log;
using boost::asio::ip::tcp;
using tls::IoError;

constexpr std::string_view kTarget = "corvane::tls";
constexpr int kBacklog = 128;

// The socket is made close-on-exec from the start: a program the agent opens (a browser through
// xdg-open) must not inherit the port and keep it after the agent ends.
std::expected<tcp::acceptor, IoError> open_listener(boost::asio::io_context& io,
                                                    const tcp::endpoint& endpoint) {
    const auto protocol = endpoint.protocol();
    common::UniqueFd fd(
        ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol()));
    if (!fd) {
        return std::unexpected(tls::io_error_from_errno(errno));
    }
    tcp::acceptor acceptor(io);
    boost::system::error_code error;
    acceptor.assign(protocol, fd.get(), error);
    if (error) {
        return std::unexpected(tls::io_error_from(error));
    }
    fd.release();
    // SO_REUSEADDR lets a restarted agent bind past connections left in TIME_WAIT; on Linux it
    // still refuses a port another socket listens on.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(kBacklog, error);
    }
    if (error) {
        return std::unexpected(tls::io_error_from(error));
    }
    return acceptor;
}

std::expected<tcp::acceptor, IoError> bind_listener(boost::asio::io_context& io,
                                                    std::string_view address) {
    const auto endpoint = tls::parse_socket_address(address);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    return open_listener(io, *endpoint);
}

void log_bind_failure(std::string_view address, const IoError& error) {
    const std::string number = error.os_error ? std::to_string(*error.os_error) : "yok";
    log::error(kTarget, fmt::format("[BIND][HATA] {} adresine bağlanılamadı! kind={}, "
                                    "os_hata_kodu={}, hata={}",
                                    address, error.kind, number, error.text));
    if (error.kind == "PermissionDenied") {
        log::error(kTarget,
                   "[BIND][HATA] İZİN REDDEDİLDİ. Güvenlik duvarı / yetki sorunu olabilir.");
    } else if (error.kind == "AddrInUse") {
        log::error(kTarget,
                   "[BIND][HATA] Port ZATEN KULLANIMDA. Uygulamanın başka bir örneği çalışıyor "
                   "olabilir.");
    } else if (error.kind == "AddrNotAvailable") {
        log::error(kTarget, fmt::format("[BIND][HATA] Adres kullanılamıyor. Bind adresi ({}) bu "
                                        "makinede geçerli değil.",
                                        address));
    }
}

void log_local_address(const tcp::acceptor& listener) {
    boost::system::error_code error;
    const auto local = listener.local_endpoint(error);
    if (error) {
        log::warn(kTarget, fmt::format("[BIND] Bağlandı ama local_addr okunamadı: {}",
                                       tls::io_error_from(error).text));
    } else {
        log::info(kTarget, fmt::format("[BIND] BAŞARILI. Bağlanılan gerçek adres: {}",
                                       tls::socket_address_text(local)));
    }
}

}  // namespace

common::Result<SecureListener> create_secure_listener(
    boost::asio::io_context& io, std::string_view address,
    const common::Result<std::filesystem::path>& app_root) {
    log::info(kTarget,
              fmt::format("[BIND] create_secure_listener çağrıldı. Hedef adres: {}", address));
    // The configuration comes first: when it fails, the port is never taken.
    auto config = load_tls_config(app_root);
    if (!config) {
        return std::unexpected(std::move(config.error()));
    }
    log::info(kTarget, fmt::format("[BIND] TCP portu bağlanıyor (bind): {}", address));
    auto listener = bind_listener(io, address);
    if (!listener) {
        log_bind_failure(address, listener.error());
        return std::unexpected(common::Error{fmt::format("{} adresine bağlanılamadı", address),
                                             {listener.error().text}});
    }
    log_local_address(*listener);
    boost::system::error_code error;
    listener->native_non_blocking(true, error);
    if (error) {
        const IoError failure = tls::io_error_from(error);
        log::error(kTarget, fmt::format("[BIND][HATA] Listener non-blocking moda alınamadı: "
                                        "kind={}, {}",
                                        failure.kind, failure.text));
        return std::unexpected(common::Error{"set_nonblocking başarısız", {failure.text}});
    }
    log::info(kTarget,
              fmt::format("[BIND] TLS WebSocket dinleyicisi (STD) oluşturuldu: wss://{}", address));
    return SecureListener{std::move(*listener), std::move(*config)};
}

}  // namespace corvane
