#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

// Crashes that never reach our own crash capture (a card driver that corrupts memory, a process
// killed from outside) are recorded by systemd-coredump. Each start of the agent copies the new
// ones of this program into os_crashes.log in the folder of the application log (beside the
// executable when that is writable, else the user's log folder), for support; the user sees
// nothing of it.
namespace tarnwell {

struct OsCrashScan {
    // This program: its file name marks our records.
    std::filesystem::path executable;
    // Where os_crashes.log is kept.
    std::filesystem::path folder;
    // coredumpctl; none when it is not installed.
    std::optional<std::filesystem::path> tool;
    // For all questions to the tool together; a tool still busy then is killed.
    std::chrono::milliseconds limit{2000};
};

// One scan: the new records, newest first, each once however often it runs, or an "[OK]" line
// when nothing is new. Without an answer from the tool the file is left as it was.
void scan_os_crashes(const OsCrashScan& scan);

// Runs one scan on a new thread named "os-crash-scan".
[[nodiscard]] std::thread start_os_crash_scan(OsCrashScan scan);

// The agent's scan: this executable, the application log's folder, coredumpctl from PATH, 2
// seconds. Nobody needs to wait for it: when the agent ends first, the scan ends with it. No
// thread when there is no executable path or no log folder.
[[nodiscard]] std::optional<std::thread> start_product_os_crash_scan();

}  // namespace tarnwell
