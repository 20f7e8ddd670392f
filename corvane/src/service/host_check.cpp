/*
 * Decides whether a Host value names this service: a loopback name or address followed by exactly
 * the service's port.
 */
#include "corvane/host_check.hpp"

#include <string>

#include "corvane/tls_config.hpp"

namespace corvane {
namespace {

bool same_ascii_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool host_names_service(std::string_view host, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    if (!host.ends_with(suffix)) {
        return false;
    }
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return same_ascii_letters(name, kLoopbackHostName) || name == "127.0.0.1" || name == "[::1]";
}

}  // namespace corvane
