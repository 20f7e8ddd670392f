#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace common {

// The login name of `uid` from the password database; none when it has no entry.
std::optional<std::string> user_name(uid_t uid);

}  // namespace common
