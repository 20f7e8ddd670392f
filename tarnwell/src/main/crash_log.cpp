#include "main/crash_log.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/thread_name.hpp"
#include "common/unique_fd.hpp"
#include "main/log_folder.hpp"

namespace tarnwell {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 128;
constexpr std::size_t kAltStackBytes = 128 * 1024;

// Everything a crash needs that would otherwise be allocated while crashing. Made once by
// install_panic_hook() and deliberately never freed: a thread may still crash while the process
// exits, and a closed memfd number could meanwhile belong to another file.
struct CrashState {
    common::UniqueFd symbol_file;    // memfd that backtrace_symbols_fd writes into
    char crash_file[PATH_MAX] = {};  // empty without a log folder
    char executable[PATH_MAX] = {};  // empty when unknown
    void* frames[kMaxFrames] = {};
    char symbols[32 * 1024] = {};
    char backtrace[40 * 1024] = {};
    char time[64] = {};
    char payload[256] = {};
    char record[64 * 1024] = {};
    char report[8 * 1024] = {};
};

std::atomic<CrashState*> installed_state{nullptr};

// The kernel id of the thread that writes this process's one record; 0 before any fatal error.
std::atomic<pid_t> recording_thread{0};

enum class Claim { first, again, other };

Claim claim_record() noexcept {
    const pid_t self = ::gettid();
    pid_t expected = 0;
    if (recording_thread.compare_exchange_strong(expected, self)) {
        return Claim::first;
    }
    return expected == self ? Claim::again : Claim::other;
}

std::string_view fitted(std::span<const char> buffer, std::size_t length) noexcept {
    return {buffer.data(), std::min(length, buffer.size())};
}

// A path that does not fit is left empty ("unknown"): a cut path would name the wrong file.
void copy_path(std::span<char> to, std::string_view from) noexcept {
    if (from.size() < to.size()) {
        std::memcpy(to.data(), from.data(), from.size());
        to[from.size()] = '\0';
    }
}

// One write to a file opened for appending, so records of two processes never interleave.
void append_whole(const char* file, std::string_view bytes) noexcept {
    const common::UniqueFd fd(
        ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) {
        [[maybe_unused]] const ssize_t ignored = ::write(fd.get(), bytes.data(), bytes.size());
    }
}

void report_on_stderr(std::span<char> buffer, std::string_view thread, std::string_view location,
                      std::string_view payload) noexcept {
    const std::string_view report =
        fitted(buffer, format_crash_report(thread, location, payload, buffer));
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
}

[[noreturn]] void die_by_default(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t pending{};
    ::sigemptyset(&pending);
    ::sigaddset(&pending, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &pending, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: each of the fatal signals ends the process by default
}

// Another thread is writing the record and ends the process when it is done. Should it hang
// (say, on a lock this thread held when it crashed), the process still ends after a while.
[[noreturn]] void wait_for_the_end(int signal) noexcept {
    for (int second = 0; second < 10; ++second) {
        timespec one_second{1, 0};
        ::nanosleep(&one_second, nullptr);
    }
    die_by_default(signal);
}

// backtrace_symbols_fd is the only symbolising call that needs no heap, so the frames go through
// the memfd made at install time and are read back into the state's buffer.
std::string_view capture_backtrace(CrashState& state) noexcept {
    const int count = ::backtrace(state.frames, kMaxFrames);
    // Return addresses point after the call. After a call to a noreturn function, such as every
    // call to fatal(), that is past the caller's end and would be named after the next function:
    // look each one up a byte earlier, inside the call instruction.
    for (int frame = 0; frame < count; ++frame) {
        state.frames[frame] = static_cast<char*>(state.frames[frame]) - 1;
    }
    const int fd = state.symbol_file.get();
    if (count <= 0 || fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return {};
    }
    ::backtrace_symbols_fd(state.frames, count, fd);
    std::size_t got = 0;
    while (got < sizeof state.symbols) {
        const ssize_t n =
            ::pread(fd, state.symbols + got, sizeof state.symbols - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return fitted(state.backtrace, format_backtrace_lines({state.symbols, got}, state.backtrace));
}

void write_record(CrashState& state, std::string_view thread, std::string_view location,
                  std::string_view payload, std::string_view backtrace) noexcept {
    if (state.crash_file[0] == '\0') {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string_view time = fitted(state.time, format_crash_time(now.tv_sec, state.time));
    const CrashRecord record{time, state.executable, thread, location, payload, backtrace};
    append_whole(state.crash_file, fitted(state.record, format_crash_record(record, state.record)));
}

// fatal() and uncaught exceptions: ordinary context, so the log may be used as well.
[[noreturn]] void end_with_record(std::string_view payload, std::string_view location) noexcept {
    switch (claim_record()) {
        case Claim::other:
            wait_for_the_end(SIGABRT);
        case Claim::again:
            std::abort();  // failed while recording: the SIGABRT handler lets it through
        case Claim::first:
            break;
    }
    const std::string_view thread = common::current_thread_name();
    CrashState* state = installed_state.load(std::memory_order_acquire);
    if (state == nullptr) {
        char report[4096];
        report_on_stderr(report, thread, location, payload);
        std::abort();
    }
    const std::string_view backtrace = capture_backtrace(*state);
    try {
        common::log::error(
            "tarnwell_ui", "PANIC yakalandı (uncaught): süreç sonlanıyor.",
            {common::log::plain("thread", shown_thread(thread)),
             common::log::plain("location", shown_or_unknown(location)),
             common::log::plain("payload", payload), common::log::plain("backtrace", backtrace)});
    } catch (...) {
        // Out of memory while logging: the record below needs no heap.
    }
    write_record(*state, thread, location, payload, backtrace);
    report_on_stderr(state->report, thread, location, payload);
    // The ERROR event is queued for the background writer, which abort() would end too. The record
    // is on disk already, so the wait is short.
    common::log::flush(std::chrono::milliseconds(500));
    std::abort();
}

[[noreturn]] void on_terminate() noexcept {
    std::string_view payload = "std::terminate çağrıldı; etkin bir istisna yok";
    // The views below point into the exception object, which `current` keeps alive.
    const std::exception_ptr current = std::current_exception();
    if (current) {
        payload = "<metne çevrilemeyen panic payload>";
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            payload = error.what();
        } catch (const std::string& text) {
            payload = text;
        } catch (const char* text) {
            if (text != nullptr) {
                payload = text;
            }
        } catch (...) {
        }
    }
    end_with_record(payload, {});
}

// Async-signal-safe from here on: no allocation, no locks, no stdio.
void on_fatal_signal(int signal, siginfo_t* info, void* /*context*/) {
    switch (claim_record()) {
        case Claim::other:
            wait_for_the_end(signal);
        case Claim::again:
            die_by_default(signal);
        case Claim::first:
            break;
    }
    CrashState* state = installed_state.load(std::memory_order_acquire);
    const std::string_view thread = common::current_thread_name();
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::string_view payload =
        fitted(state->payload, format_signal_payload(signal, address, state->payload));
    write_record(*state, thread, {}, payload, capture_backtrace(*state));
    report_on_stderr(state->report, thread, {}, payload);
    // What the process logged just before (a worker's request line, say) is often still queued
    // for the writer thread; the kernel's default action would end that thread with it.
    common::log::flush_in_signal_handler(std::chrono::milliseconds(500));
    die_by_default(signal);
}

// A stack overflow can only be handled on a stack of its own. Only the installing thread (main)
// gets one: threads are started by libraries we do not control, and a background thread that
// overflows still ends the process, by the kernel's default action, without a record. The stack
// is mapped rather than static because sanitizer runtimes unmap a thread's alternate stack when
// the thread ends; it is never unmapped by us.
void arm_alternate_stack() noexcept {
    void* memory = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackBytes;
    ::sigaltstack(&stack, nullptr);
}

void install_signal_handlers() noexcept {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void write_startup_marker(const std::filesystem::path& folder) {
    const std::string line = "[OK] [" + crash_time_text() +
                             "] Panic yakalayıcı devrede. Uygulama sorunsuz başlatıldı.\n";
    append_whole((folder / "crash_log.txt").c_str(), line);
}

void write_startup_marker() {
    if (const auto& folder = log_dir()) {
        write_startup_marker(*folder);
    }
}

void install_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto* state = new CrashState;
        if (const auto& folder = log_dir()) {
            copy_path(state->crash_file, (*folder / "crash_log.txt").native());
        }
        if (const auto executable = common::executable_path()) {
            copy_path(state->executable, executable->native());
        }
        state->symbol_file = common::UniqueFd(::memfd_create("tarnwell-backtrace", MFD_CLOEXEC));
        // The first backtrace() loads libgcc_s, which allocates: that must not wait for a crash.
        void* warm_up[1];
        ::backtrace(warm_up, 1);
        installed_state.store(state, std::memory_order_release);

        std::set_terminate(on_terminate);
        arm_alternate_stack();
        install_signal_handlers();
    });
}

void fatal(std::string_view message, std::source_location where) {
    const std::string location =
        fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
    end_with_record(message, location);
}

}  // namespace tarnwell
