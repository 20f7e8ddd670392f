#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/process.hpp"
#include "common/unique_fd.hpp"

// Work done in a forked child of the test process, for what must not touch the test process
// itself: another user's identity, a network namespace of its own, a system call filter. The
// child runs no exec: `work` should keep to what a fork of a threaded process may do, as the
// product's set-up code does.
namespace test_support {

namespace child_work_detail {

inline void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace child_work_detail

// A forked child with a pipe on which it reports to its parent.
struct ReportingChild {
    pid_t pid = 0;                   // 0 in the child
    common::UniqueFd report;         // the parent's reading end
    common::UniqueFd report_writer;  // the child's writing end: the parent closes its copy
};

// Forks with a report pipe from the child to the parent; throws when either cannot be made.
inline ReportingChild fork_with_report() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    ReportingChild child{0, common::UniqueFd(ends[0]), common::UniqueFd(ends[1])};
    child.pid = ::fork();
    if (child.pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return child;
}

// Runs `work` in a child process: what it returns. Throws with the child's text when `work`
// throws, and when it has not finished within `patience` (the child is killed then).
inline std::string run_in_child(const std::function<std::string()>& work,
                                std::chrono::milliseconds patience) {
    auto [pid, report, report_writer] = fork_with_report();
    if (pid == 0) {
        std::string text;
        int code = 0;
        try {
            text = work();
        } catch (const std::exception& failure) {
            text = failure.what();
            code = 1;
        }
        child_work_detail::write_all(report_writer.get(), text);
        ::_exit(code);
    }
    report_writer.reset();
    common::ChildProcess child(pid, {}, std::move(report), {});

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{child.stdout_pipe().get(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            child.kill_and_wait();
            throw std::runtime_error("the child's work did not finish in time; so far: " + text);
        }
        char buffer[4096];
        const ssize_t n = ::read(child.stdout_pipe().get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (child.wait() != common::ExitStatus{}) {
        throw std::runtime_error("the child's work failed: " + text);
    }
    return text;
}

}  // namespace test_support
