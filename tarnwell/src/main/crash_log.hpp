#pragma once

#include <filesystem>
#include <source_location>
#include <string_view>

#include "main/crash_record.hpp"

// Crash capture: a fatal error in any thread ends the whole process after one record has been
// appended to log_dir()/crash_log.txt. Three kinds are caught: fatal() (a broken invariant), an
// uncaught exception, and the fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
namespace tarnwell {

// Appends "[OK] [<time>] …" to crash_log.txt in `folder`, so the file also shows the last clean
// start. Failures are ignored.
void write_startup_marker(const std::filesystem::path& folder);
// The same in log_dir(); nothing without a log folder.
void write_startup_marker();

// Installs the handlers, once; later calls do nothing. Call it on the main thread after
// init_app_log(): the crash file's path, the executable's path and an alternate signal stack for
// the calling thread are prepared here, because the signal handler may not allocate.
void install_panic_hook();

// The single way to stop on a broken invariant: records `message` with the caller's position and
// ends the process. Before install_panic_hook() it only reports on standard error and aborts.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace tarnwell
