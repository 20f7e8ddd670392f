#pragma once

#include <optional>

#include "common/log.hpp"

namespace tarnwell {

// Sets up the application log of every process: events go through the background writer into
// log_dir()/app_trace.log (standard error when there is no log folder), and standard error itself
// is redirected into the same file. Returns the guard main holds until it returns; none when a
// logger was already installed.
std::optional<common::log::FlushGuard> init_app_log();

}  // namespace tarnwell
