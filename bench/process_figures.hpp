#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// What the benchmarks read about a running process.
namespace bench {

// The number after `field` in /proc/<pid>/status ("VmRSS", "VmHWM", "Threads"); -1 when absent.
inline long status_value(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Resident memory in KiB (VmRSS), or -1 when the process is gone.
inline long resident_kib(pid_t pid) { return status_value(pid, "VmRSS"); }

}  // namespace bench
