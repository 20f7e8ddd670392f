#pragma once

#include <chrono>
#include <string>

namespace tarnwell::journal {

// "07.03.2026 12:05:00": the moment in the computer's own time zone, as the user reads it.
std::string local_time_text(std::chrono::system_clock::time_point time);

}  // namespace tarnwell::journal
