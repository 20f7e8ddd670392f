#pragma once

#include <string>

#include "corvane/secure_listener.hpp"

// What the window tells the user when another program holds an address of the service.
namespace corvane::service {

// The service could not start: `held` is its required address.
std::string service_blocked_notice(const HeldAddress& held);

// The service runs on `serving` alone: another program holds `held`, which browsers may try
// first for "localhost".
std::string address_taken_notice(const HeldAddress& held, const std::string& serving);

}  // namespace corvane::service
