#pragma once

#include <string>
#include <vector>

namespace tarnwell::policy {

// The managed policy of the Chromium family that lets pages of the listed origins reach the agent
// on loopback without the user's local network access permission (Chromium 147 on asks for it).
std::string chromium_local_network_policy(const std::vector<std::string>& origins);

}  // namespace tarnwell::policy
