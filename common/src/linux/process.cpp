#include "common/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(system_error_text(errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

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
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, UniqueFd stdin_fd, UniqueFd stdout_fd,
                           UniqueFd stderr_fd) noexcept
    : pid_(pid), stdin_(std::move(stdin_fd)), stdout_(std::move(stdout_fd)), stderr_(std::move(stderr_fd)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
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
    if (status_ || pid_ < 0) {
        return status_;
    }
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result < 0) {
        return std::unexpected(errno);
    }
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
            status_ = ExitStatus{.code = -1, .signal = 0};
        }
    }
    return status_.value_or(ExitStatus{});
}

void ChildProcess::kill_and_wait() noexcept {
    stdin_.reset();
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
            continue;
        }
        auto pipe = make_pipe();
        if (!pipe) {
            return std::unexpected(std::move(pipe.error()));
        }
        // The child's end of standard input is the read end; of its outputs, the write end.
        const int child_end = stream == 0 ? pipe->read_end.get() : pipe->write_end.get();
        ::posix_spawn_file_actions_adddup2(&spawn.actions, child_end, stream);
        pipes[stream] = std::move(*pipe);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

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
    if (rc != 0) {
        return fail(system_error_text(rc));
    }
    const auto parent_end = [&](int stream) {
        if (!pipes[stream]) {
            return UniqueFd();
        }
        return stream == 0 ? std::move(pipes[stream]->write_end) : std::move(pipes[stream]->read_end);
    };
    return ChildProcess(pid, parent_end(0), parent_end(1), parent_end(2));
}

}  // namespace common
