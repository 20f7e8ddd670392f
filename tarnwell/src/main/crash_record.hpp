#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The texts of crash_log.txt. Every format_* function here writes into a caller's buffer without
// allocating or locking, so the fatal-signal handler can build a record with them; the std::string
// forms are the same texts for ordinary code and tests.
namespace tarnwell {

// The values of one crash record. An empty executable or location means "not known"; an empty
// thread name means an unnamed thread.
struct CrashRecord {
    std::string_view time = {};
    std::string_view executable = {};
    std::string_view thread = {};
    std::string_view location = {};
    std::string_view payload = {};
    std::string_view backtrace = {};  // one frame per line
};

// "2026-03-07 09:05:00 UTC". A clock before 1970 counts as 1970-01-01 00:00:00.
std::string crash_time_text(std::int64_t seconds_since_epoch);
// The same for the system clock now.
std::string crash_time_text();

// The whole record as it is appended to crash_log.txt, from its leading line break to the line
// break after the closing rule.
std::string crash_record_text(const CrashRecord& record);

// How a missing thread name and an unknown value appear in the record and the log.
std::string_view shown_thread(std::string_view name) noexcept;
std::string_view shown_or_unknown(std::string_view value) noexcept;

// Each returns the full length of its text and writes as much of it as fits into `out`.
std::size_t format_crash_time(std::int64_t seconds_since_epoch, std::span<char> out) noexcept;
std::size_t format_crash_record(const CrashRecord& record, std::span<char> out) noexcept;

// The payload of a fatal signal: its name, what it means and, for SIGSEGV and SIGBUS, the address
// that could not be accessed.
std::size_t format_signal_payload(int signal, std::uintptr_t fault_address,
                                  std::span<char> out) noexcept;

// The short report on standard error: "thread '<name>' panicked at <location>:" and the payload.
std::size_t format_crash_report(std::string_view thread, std::string_view location,
                                std::string_view payload, std::span<char> out) noexcept;

// Numbers the lines of backtrace_symbols_fd's output: "   0: <frame>".
std::size_t format_backtrace_lines(std::string_view symbols, std::span<char> out) noexcept;

}  // namespace tarnwell
