#include "pcscd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"

extern char** environ;

namespace test_support {
bool socket_answers(const std::filesystem::path& socket) {
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd || socket.native().size() >= sizeof address.sun_path) {
        return false;
    }
    std::strcpy(address.sun_path, socket.c_str());
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

namespace {

std::optional<std::filesystem::path> find_pcscd() {
    for (const char* folder : {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin"}) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / "pcscd";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Double fork: the daemon is reparented to init, so no test process has to reap it and no
// ChildProcess owner kills it at the end of the test. Only async-signal-safe calls after fork.
bool start_detached(const std::filesystem::path& program, const std::filesystem::path& socket) {
    const std::string path = program.string();
    char arg0[] = "pcscd";
    char arg1[] = "--foreground";
    char* argv[] = {arg0, arg1, nullptr};
    // The daemon listens where PCSCLITE_CSOCK_NAME says, as the client library looks there.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("PCSCLITE_CSOCK_NAME=")) {
            variables.emplace_back(*entry);
        }
    }
    if (socket != kPcscdSocket) {
        variables.push_back("PCSCLITE_CSOCK_NAME=" + socket.string());
    }
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close_range(3, ~0U, 0);
            ::execve(path.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The daemon named by pcscd's pid file, when it was started to quit a minute after its last
// client left (--auto-exit, as systemd's unit and older test runs start it). Such a daemon can
// answer a test's check and be gone when the code under test connects a moment later.
std::optional<pid_t> daemon_that_quits_when_idle() {
    std::ifstream pid_file("/run/pcscd/pcscd.pid");
    pid_t pid = 0;
    if (!(pid_file >> pid) || pid <= 0) {
        return std::nullopt;
    }
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string argument;
    bool first = true;
    while (std::getline(cmdline, argument, '\0')) {
        if (first) {
            if (std::filesystem::path(argument).filename() != "pcscd") {
                return std::nullopt;
            }
            first = false;
        } else if (argument == "--auto-exit" || argument == "-x") {
            return pid;
        }
    }
    return std::nullopt;
}

bool stop_and_wait(pid_t pid) {
    if (::kill(pid, SIGTERM) != 0) {
        return errno == ESRCH;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool answers_and_stays(const std::filesystem::path& socket) {
    return socket_answers(socket) && !(socket == kPcscdSocket && daemon_that_quits_when_idle());
}

}  // namespace

::testing::AssertionResult ensure_pcscd_running(const std::filesystem::path& socket) {
    if (answers_and_stays(socket)) {
        return ::testing::AssertionSuccess();
    }
    if (::geteuid() != 0) {
        return ::testing::AssertionFailure()
               << "pcscd does not answer on " << socket << " and only root can start it";
    }
    const auto program = find_pcscd();
    if (!program) {
        return ::testing::AssertionFailure() << "pcscd is not installed";
    }
    // Tests run in parallel processes. Two daemons started at once fight over the socket file
    // (the loser removes the winner's socket on its way out), so starts take turns under a lock
    // and the second one finds the first daemon answering.
    const std::filesystem::path lock_path =
        std::filesystem::temp_directory_path() / "tarnwell-tests-pcscd.lock";
    common::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0) {
        return ::testing::AssertionFailure() << "cannot lock " << lock_path;
    }
    if (answers_and_stays(socket)) {
        return ::testing::AssertionSuccess();
    }
    if (socket == kPcscdSocket) {
        if (const auto leaving = daemon_that_quits_when_idle(); leaving && !stop_and_wait(*leaving)) {
            return ::testing::AssertionFailure() << "pcscd " << *leaving << " (--auto-exit) does not stop";
        }
    }
    // A daemon that is just leaving still holds its pid file, and a new one started then gives
    // up; so a start that does not answer soon is tried again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!start_detached(*program, socket)) {
            return ::testing::AssertionFailure() << "cannot start " << *program;
        }
        const auto attempt_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < attempt_end) {
            if (socket_answers(socket)) {
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return ::testing::AssertionFailure() << "pcscd started but " << socket << " does not answer";
}

MissingPcscdSocket::MissingPcscdSocket() {
    if (const char* value = std::getenv("PCSCLITE_CSOCK_NAME")) {
        previous_ = value;
    }
    ::setenv("PCSCLITE_CSOCK_NAME", socket().c_str(), 1);
}

MissingPcscdSocket::~MissingPcscdSocket() {
    if (previous_) {
        ::setenv("PCSCLITE_CSOCK_NAME", previous_->c_str(), 1);
    } else {
        ::unsetenv("PCSCLITE_CSOCK_NAME");
    }
}

}  // namespace test_support
