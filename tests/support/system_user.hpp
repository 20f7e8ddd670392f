#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace test_support {

// A real local account for one test, with its home folder (useradd -m). At the end every process
// still running as it is killed and the account goes with its home (userdel -r). Needs root.
class SystemUser {
  public:
    SystemUser();
    ~SystemUser();
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] uid_t uid() const { return uid_; }
    [[nodiscard]] gid_t gid() const { return gid_; }
    [[nodiscard]] const std::filesystem::path& home() const { return home_; }

    // What a session of this user has: HOME, USER, LOGNAME, PATH and LANG, then `changes`.
    [[nodiscard]] std::vector<std::string> environment(
        const std::map<std::string, std::optional<std::string>>& changes = {}) const;

    // Starts `program` as this user (setpriv: the process is the program itself), its standard
    // streams on /dev/null. Throws when it cannot be started.
    [[nodiscard]] common::ChildProcess start(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment) const;

    // Runs `work` in a child process that has become this user: what it returns. Throws with the
    // child's error text when `work` throws, and when it has not finished within `patience`.
    std::string run_as(const std::function<std::string()>& work,
                       std::chrono::milliseconds patience) const;

  private:
    void kill_processes() const;

    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::filesystem::path home_;
};

}  // namespace test_support
