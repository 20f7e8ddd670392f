/*
 * Starts programs with posix_spawn, reaps them and collects their output under a deadline.
 * spawn_process sets up the pipes and hands the pid and the parent's pipe ends to a ChildProcess,
 * which owns them from then on and kills a child still unreaped when it is destroyed or assigned
 * over. The exit status is cached in status_ once known, and the other methods rely on that to
 * leave a reaped pid alone. run_for_output joins the steps: spawn, read until end of file, then
 * wait. find_program is a separate lookup, as spawn_process uses the program path it is given.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/system_error_text.hpp"

extern char** environ;

namespace common {
namespace {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec keeps both ends out of a program another thread may start meanwhile; a stray
    // copy of the write end would hold back end of file for the reader.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(system_error_text(errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Follows the shell convention: a child killed by SIGKILL (9) gives code 137 and signal 9, while a
// plain exit with 3 gives code 3 and signal 0.
ExitStatus decode_status(int status) {
    if (WIFSIGNALED(status)) {
        return ExitStatus{.code = 128 + WTERMSIG(status), .signal = WTERMSIG(status)};
    }
    return ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
}

// The file actions and attributes of posix_spawn, released on every path.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnActions() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        // The child starts with default signal handling and no blocked signals, whatever this
        // process ignores (SIGPIPE) or blocks.
        sigset_t defaults;
        ::sigemptyset(&defaults);
        ::sigaddset(&defaults, SIGPIPE);
        sigset_t none;
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnActions() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would destroy the same actions and attributes twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// The pointers borrow from `texts`, which must outlive them unchanged. The closing null marks the
// end of the list for posix_spawn.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What is left until `deadline`, for poll(): rounded up, so a wait never ends early.
int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The lower bound matters: poll() takes a negative timeout as "wait forever", so a deadline
    // already past must give 0. With 0.2 ms left the result is 1.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

bool is_executable_file(const std::filesystem::path& file) {
    struct stat info {};
    // Directories can pass the X_OK test as well, so the file must also be a regular one; stat
    // follows symbolic links.
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, UniqueFd stdin_fd, UniqueFd stdout_fd,
                           UniqueFd stderr_fd) noexcept
    : pid_(pid), stdin_(std::move(stdin_fd)), stdout_(std::move(stdout_fd)), stderr_(std::move(stderr_fd)) {}

// The source is left with pid -1, so its destructor does not kill the child that now belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far has to be killed and reaped before its pid is overwritten, since
        // nothing else here remembers it.
        kill_and_wait();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill_and_wait(); }

std::expected<std::optional<ExitStatus>, int> ChildProcess::try_wait() {
    // Once a child is reaped the system may give its pid to another process, so the cached status
    // is returned instead of asking again.
    if (status_ || pid_ < 0) {
        return status_;
    }
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result < 0) {
        return std::unexpected(errno);
    }
    // With WNOHANG, waitpid returns 0 while the child is running; status_ then stays empty, and
    // the caller reads that as "not finished yet".
    if (result == pid_) {
        status_ = decode_status(status);
    }
    return status_;
}

ExitStatus ChildProcess::wait() {
    while (!status_ && pid_ >= 0) {
        int status = 0;
        const pid_t result = ::waitpid(pid_, &status, 0);
        if (result == pid_) {
            status_ = decode_status(status);
        } else if (result < 0 && errno != EINTR) {
            // Any failure other than an interruption, such as ECHILD, would repeat forever;
            // recording code -1 ends the loop and makes later calls return at once.
            status_ = ExitStatus{.code = -1, .signal = 0};
        }
    }
    return status_.value_or(ExitStatus{});
}

std::optional<ExitStatus> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
    // A child whose output has ended exits at once as a rule: short naps, growing to 20 ms.
    long nap_ns = 1'000'000;
    for (;;) {
        const auto status = try_wait();
        if (!status || *status) {
            // A failed try_wait is passed on to wait(), which settles on a status. The child is
            // checked before the deadline, so one that has already exited is reported even when
            // the time is up.
            return status ? *status : std::optional<ExitStatus>(wait());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        const timespec nap{0, nap_ns};
        ::nanosleep(&nap, nullptr);
        // The naps run 1, 2, 4, 8, 16 and then 20 ms, so the return can come up to about one nap
        // after the deadline.
        nap_ns = std::min(nap_ns * 2, 20'000'000L);
    }
}

void ChildProcess::kill_and_wait() noexcept {
    stdin_.reset();
    // A signal is sent only while the child is unreaped, because the pid may later belong to
    // another process. wait() fills status_, so a second call sends nothing and a following wait()
    // returns without blocking.
    if (pid_ >= 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    stdout_.reset();
    stderr_.reset();
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
    std::array<std::optional<Pipe>, 3> pipes;
    const std::array<bool, 3> wanted{options.pipe_stdin, options.pipe_stdout, options.pipe_stderr};
    SpawnActions spawn;
    for (int stream = 0; stream < 3; ++stream) {
        if (!wanted[stream]) {
            if (!options.inherit_unpiped) {
                ::posix_spawn_file_actions_addopen(&spawn.actions, stream, "/dev/null",
                                                   stream == 0 ? O_RDONLY : O_WRONLY, 0);
            }
            continue;
        }
        auto pipe = make_pipe();
        if (!pipe) {
            return std::unexpected(std::move(pipe.error()));
        }
        // The child's end of standard input is the read end; of its outputs, the write end.
        const int child_end = stream == 0 ? pipe->read_end.get() : pipe->write_end.get();
        ::posix_spawn_file_actions_adddup2(&spawn.actions, child_end, stream);
        // The file action recorded only the descriptor number, so the pipe must stay open until
        // posix_spawn has run; moving it into the array keeps it open past this iteration.
        pipes[stream] = std::move(*pipe);
    }
    // File actions run in the order they were added. Descriptor 1 is already the pipe at this
    // point, and this replaces whatever the loop arranged for descriptor 2.
    if (options.stderr_into_stdout && options.pipe_stdout) {
        ::posix_spawn_file_actions_adddup2(&spawn.actions, 1, 2);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

    // The program path doubles as argv[0]. The texts stay in this local vector because argv only
    // points into them.
    std::vector<std::string> argv_texts{options.program.string()};
    argv_texts.insert(argv_texts.end(), options.arguments.begin(), options.arguments.end());
    const std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp;
    if (options.environment) {
        envp = c_strings(*options.environment);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, options.program.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                                 options.environment ? envp.data() : environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        return fail(system_error_text(rc));
    }
    // Only the parent's ends move out. The child's ends stay in `pipes` and close on return; while
    // this process held a write end, reading the output would never reach end of file.
    const auto parent_end = [&](int stream) {
        if (!pipes[stream]) {
            return UniqueFd();
        }
        return stream == 0 ? std::move(pipes[stream]->write_end) : std::move(pipes[stream]->read_end);
    };
    return ChildProcess(pid, parent_end(0), parent_end(1), parent_end(2));
}

Result<ProgramOutput> run_for_output(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments,
                                     const std::optional<std::vector<std::string>>& environment,
                                     std::chrono::steady_clock::time_point deadline,
                                     bool with_errors) {
    auto child = spawn_process({.program = program,
                                .arguments = arguments,
                                .environment = environment,
                                .pipe_stdin = false,
                                .pipe_stdout = true,
                                .pipe_stderr = false,
                                .inherit_unpiped = false,
                                .stderr_into_stdout = with_errors});
    if (!child) {
        return std::unexpected(std::move(child.error()));
    }
    ProgramOutput result;
    // A reference, not a copy: resetting it closes the child's own pipe end and also ends the
    // loop.
    UniqueFd& output = child->stdout_pipe();
    char buffer[16 * 1024];
    while (output) {
        // Checked before every read: a child that writes without pause must not outlast the limit.
        if (std::chrono::steady_clock::now() >= deadline) {
            child->kill_and_wait();
            // Does not block, since kill_and_wait has already stored the status.
            result.status = child->wait();
            result.timed_out = true;
            return result;
        }
        pollfd ready{output.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, milliseconds_until(deadline));
        if (polled < 0 && errno != EINTR) {
            output.reset();  // cannot watch the pipe: take what came as the whole output
        }
        // Zero means the time ran out, and the check at the top of the loop then ends the run.
        // After an interruption the wait starts again with the time still left.
        if (polled <= 0) {
            continue;
        }
        // The returned events are not inspected: data, hang-up and error all lead to this read,
        // whose result tells them apart.
        const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
        if (got > 0) {
            result.out.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            output.reset();
        }
    }
    if (const auto status = child->wait_until(deadline)) {
        result.status = *status;
    } else {
        // Closed its output but lingers: what it wrote is complete, the process goes.
        child->kill_and_wait();
        // Here timed_out is not set, unlike in the branch above where the output was cut short.
        result.status = child->wait();
    }
    return result;
}

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
    // A name with a slash is already a path, so it is not searched for.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    while (!search_path.empty()) {
        const std::size_t colon = search_path.find(':');
        const std::string_view folder = search_path.substr(0, colon);
        search_path =
            colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
        // Empty and relative entries are skipped, so the result does not depend on the current
        // directory. "/usr/bin::tools:/bin" tries /usr/bin and then /bin.
        if (folder.starts_with('/')) {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (is_executable_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* search_path = std::getenv("PATH");
    // The default list stands in only for an unset PATH; one that is set but empty finds nothing.
    return find_program(name, search_path != nullptr ? search_path : "/usr/bin:/bin");
}

}  // namespace common
