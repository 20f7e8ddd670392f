#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace common {

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // without the program name
    // The child's whole environment ("NAME=value"); the parent's when not given.
    std::optional<std::vector<std::string>> environment;
    bool pipe_stdin = true;
    bool pipe_stdout = true;
    bool pipe_stderr = false;  // inherited when not piped
};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    int code = 0;
    int signal = 0;  // 0 when the child exited by itself
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Sole owner of a child process and our ends of its pipes. A child still running when its owner
// goes away is killed and reaped, so no process or zombie outlives it.
class ChildProcess {
public:
    ChildProcess(pid_t pid, UniqueFd stdin_fd, UniqueFd stdout_fd, UniqueFd stderr_fd) noexcept;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    UniqueFd& stdin_pipe() noexcept { return stdin_; }
    UniqueFd& stdout_pipe() noexcept { return stdout_; }
    UniqueFd& stderr_pipe() noexcept { return stderr_; }

    // The exit status if the child has ended, without waiting; the errno value if it cannot be
    // asked.
    std::expected<std::optional<ExitStatus>, int> try_wait();
    // Waits for the child to end.
    ExitStatus wait();
    // SIGKILL, then waits for it.
    void kill_and_wait() noexcept;

private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// Starts `options.program` with pipes for the chosen standard streams. The child gets no other
// descriptor of ours: everything from 3 up is closed in it, whatever its close-on-exec flag.
Result<ChildProcess> spawn_process(const SpawnOptions& options);

}  // namespace common
