#pragma once

#include <filesystem>

namespace tarnwell::trust {

// Whether a Firefox runs on `profile`: its "lock" link names "<address>:+<pid>" of a live process.
bool firefox_runs_on(const std::filesystem::path& profile);

}  // namespace tarnwell::trust
