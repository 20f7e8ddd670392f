#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "child_work.hpp"
#include "common/process.hpp"
#include "common/system_error_text.hpp"
#include "common/unique_fd.hpp"

// Other programs after the agent's port: one that holds an address while a test runs, and a
// user's attempts to bind the agent's addresses.
namespace test_support {

namespace port_takers_detail {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;
};

inline SocketAddress socket_address(const boost::asio::ip::tcp::endpoint& endpoint) {
    SocketAddress address;
    std::memcpy(&address.storage, endpoint.data(), endpoint.size());
    address.size = static_cast<socklen_t>(endpoint.size());
    return address;
}

struct Outcome {
    int error = 0;  // errno of the failed step, 0 when listening
    std::uint16_t port = 0;
};

}  // namespace port_takers_detail

// A process listening on `address` (port 0: a free one), known in process lists as `name` (at
// most 15 characters), running as `user` (uid, gid) when given, which needs root. IPv6 addresses
// are IPv6-only unless `v6_only` is false. Ends with its owner.
class ListeningProcess {
  public:
    ListeningProcess(const boost::asio::ip::tcp::endpoint& address, const char* name,
                     std::optional<std::pair<uid_t, gid_t>> user = std::nullopt,
                     bool v6_only = true) {
        using port_takers_detail::Outcome;
        const auto target = port_takers_detail::socket_address(address);
        auto [pid, report, report_writer] = fork_with_report();
        if (pid == 0) {
            // System calls only: this is a fork of a threaded process.
            Outcome outcome;
            ::prctl(PR_SET_NAME, name);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 ||
                         ::setuid(user->first) != 0)) {
                outcome.error = errno;
            }
            const int fd =
                outcome.error != 0 ? -1 : ::socket(target.storage.ss_family, SOCK_STREAM, 0);
            const int only = v6_only ? 1 : 0;
            // As any server would: connections an earlier listener left in TIME_WAIT on the
            // address do not stop the bind (a listening socket still does).
            const int reuse = 1;
            if (outcome.error == 0 &&
                (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
                 (target.storage.ss_family == AF_INET6 &&
                  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) ||
                 ::bind(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.size) != 0 ||
                 ::listen(fd, 16) != 0)) {
                outcome.error = errno;
            }
            sockaddr_storage bound{};
            socklen_t size = sizeof bound;
            if (outcome.error == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
                outcome.port = ntohs(bound.ss_family == AF_INET6
                                         ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                         : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
            }
            if (::write(report_writer.get(), &outcome, sizeof outcome) != sizeof outcome ||
                outcome.error != 0) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        report_writer.reset();
        child_.emplace(pid, common::UniqueFd{}, std::move(report), common::UniqueFd{});
        Outcome outcome;
        if (::read(child_->stdout_pipe().get(), &outcome, sizeof outcome) != sizeof outcome) {
            throw std::runtime_error("the listening process ended without a word");
        }
        if (outcome.error != 0) {
            throw std::runtime_error("the listening process could not listen on " +
                                     address.address().to_string() + ": " +
                                     common::system_error_text(outcome.error));
        }
        port_ = outcome.port;
    }

    [[nodiscard]] pid_t pid() const { return child_->pid(); }
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    std::optional<common::ChildProcess> child_;
    std::uint16_t port_ = 0;
};

// Every way a program of this process's user could try to listen on `port` of a loopback or
// wildcard address: "address options: result" for each, the result "EADDRINUSE" when refused as
// taken, "bound" when the bind succeeded, the error name otherwise.
inline std::vector<std::string> bind_attempts(std::uint16_t port) {
    struct Address {
        const char* text;
        const char* options;
        std::optional<bool> v6_only;
    };
    const Address addresses[] = {{"127.0.0.1", "", std::nullopt},
                                 {"0.0.0.0", "", std::nullopt},
                                 {"::1", "", true},
                                 {"::", " v6only", true},
                                 {"::", " dual-stack", false}};
    const std::pair<const char*, std::vector<int>> reuses[] = {
        {"", {}},
        {" SO_REUSEADDR", {SO_REUSEADDR}},
        {" SO_REUSEPORT", {SO_REUSEPORT}},
        {" SO_REUSEADDR SO_REUSEPORT", {SO_REUSEADDR, SO_REUSEPORT}}};
    std::vector<std::string> results;
    for (const auto& address : addresses) {
        for (const auto& [reuse_text, reuse] : reuses) {
            const auto target = port_takers_detail::socket_address(
                {boost::asio::ip::make_address(address.text), port});
            const common::UniqueFd fd(
                ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const int on = 1;
            const int only = address.v6_only.value_or(true) ? 1 : 0;
            bool ready = fd.valid();
            for (const int option : reuse) {
                ready = ready && ::setsockopt(fd.get(), SOL_SOCKET, option, &on, sizeof on) == 0;
            }
            if (ready && address.v6_only) {
                ready = ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0;
            }
            std::string result;
            if (!ready) {
                result = "set-up failed: " + common::system_error_text(errno);
            } else if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&target.storage),
                              target.size) == 0) {
                result = "bound";
            } else if (errno == EADDRINUSE) {
                result = "EADDRINUSE";
            } else {
                result = common::system_error_text(errno);
            }
            results.push_back(std::string(address.text) + address.options + reuse_text + ": " +
                              result);
        }
    }
    return results;
}

}  // namespace test_support
