/*
 * Sends the process's stderr into a file while a StderrCapture lives, and picks the log events of
 * one target out of such text. The saved descriptor lets the destructor put the old stderr back.
 */
#include "log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <sstream>

namespace test_support {

StderrCapture::StderrCapture() : saved_(::dup(STDERR_FILENO)) {
    // After dup2, stderr refers to the open file itself, so this descriptor may close when the
    // constructor ends.
    const common::UniqueFd file(
        ::open((folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ::dup2(file.get(), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    ::dup2(saved_.get(), STDERR_FILENO);
}

std::string StderrCapture::text() const {
    return read_file(folder_ / "stderr");
}

std::vector<std::string> StderrCapture::events() const {
    return worker_events(text());
}

std::vector<std::string> worker_events(const std::string& log) { return target_events(log, "corvane::worker"); }

std::vector<std::string> target_events(const std::string& log, const std::string& target) {
    // "T1 INFO main corvane::worker: a.cpp:12: started" yields "INFO started". Lines that do not
    // fit the whole pattern are skipped.
    const std::regex event(R"(^\S+ +(TRACE|DEBUG|INFO|WARN|ERROR) .* )" + target + R"(: \S+:\d+: (.*)$)");
    std::vector<std::string> events;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, event)) {
            events.push_back(match[1].str() + " " + match[2].str());
        }
    }
    return events;
}

}  // namespace test_support
