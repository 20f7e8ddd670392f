#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// One HTTPS GET of the update manifest through libcurl.
namespace tarnwell::update {

// A manifest is a few hundred bytes; a server that sends more is not the update server.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct FetchSettings {
    std::string url;
    // Trusted roots; none means the system's store.
    std::optional<std::filesystem::path> ca_file;
    // Zero means no limit of our own (libcurl still gives up connecting after its default).
    std::chrono::milliseconds connect_limit{0};
    std::chrono::milliseconds total_limit{0};
    std::size_t max_body_bytes = kMaxManifestBytes;
};

// The final response after redirects: its status, and its body or why the body could not be read.
struct FetchedResponse {
    long status = 0;
    std::expected<std::string, std::string> body;
};

// GET with "Accept: */*" and no user agent, over HTTPS only (redirects included, at most 10),
// through the proxy the usual environment variables name, with full certificate checks. Fails,
// with libcurl's reason, when no final response arrived: no connection, name lookup, TLS, proxy,
// too many redirects. A failure while the final response's body comes in is a response with a
// failed body instead.
std::expected<FetchedResponse, std::string> fetch_https(const FetchSettings& settings);

}  // namespace tarnwell::update
