#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
    // Streams that are not piped are inherited from this process, or else opened on /dev/null.
    bool inherit_unpiped = true;
    // Standard error goes into the standard output pipe (with pipe_stdout), in the order written.
    bool stderr_into_stdout = false;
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
    // Waits for the child to end until `deadline`; none when it is still running then.
    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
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

// What a program wrote on its standard output, and how it ended.
struct ProgramOutput {
    std::string out;
    ExitStatus status;
    // Its output had not ended by the deadline: it was killed, and `out` holds what came before.
    bool timed_out = false;
};

// Runs `program` with standard input and standard error on /dev/null (standard error joins the
// output with `with_errors`) and reads its standard output to the end. Nothing waits past `deadline`: a child still running then is killed and
// reaped, and counts as timed out only when its output had not ended. Fails when the program
// cannot be started.
Result<ProgramOutput> run_for_output(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments,
                                     const std::optional<std::vector<std::string>>& environment,
                                     std::chrono::steady_clock::time_point deadline,
                                     bool with_errors = false);

// The first executable regular file called `name` in the folders of `search_path` (a PATH value).
// Only absolute folders count: a tool is never taken from wherever the process happens to be.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);
// The same along this process's PATH, or "/usr/bin:/bin" when PATH is not set.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace common
