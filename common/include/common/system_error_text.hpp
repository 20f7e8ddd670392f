#pragma once

#include <string>

namespace common {

// An operating-system error as users see it: a Turkish description where we have one, the
// system's own otherwise, then " (os error N)".
std::string system_error_text(int error_number);

}  // namespace common
