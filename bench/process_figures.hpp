#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// What the benchmarks read about a running process.
namespace bench {

// Resident memory in KiB (VmRSS), or -1 when the process is gone.
inline long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace bench
