#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

// Whether a Host header names this service: "localhost" (any letter case), "127.0.0.1" or
// "[::1]", with the listening port. A page reached through any other name (a DNS name rebound to
// 127.0.0.1, for one) is not served.
bool host_names_service(std::string_view host, std::uint16_t port);

}  // namespace corvane
