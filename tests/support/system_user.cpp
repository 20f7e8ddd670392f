/*
 * Makes a throwaway local account with useradd and runs work under it in two ways: a program is
 * started through setpriv, while a C++ function runs in a child process that first changes its own
 * ids. The constructor copies uid, gid and home from the account's passwd entry, and both ways
 * rely on those ids. The destructor kills the user's processes before it removes the account.
 */
#include "system_user.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "child_work.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"

namespace test_support {

namespace {

// Short and unique on this machine while the test runs: "tw", the process id, a counter.
std::string fresh_name() {
    // Shared by all calls in this process: process 4321 gets tw4321u1, then tw4321u2. The "u"
    // keeps the digits of the two numbers apart.
    static std::atomic<int> counter = 0;
    return "tw" + std::to_string(::getpid()) + "u" + std::to_string(++counter);
}

void remove_account(const std::string& name) {
    run_program(find_tool("userdel"), {"--remove", name}, environment_with({}));
}

bool is_number(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The child's side of run_as: become the user, or fail.
void become(const std::string& name, uid_t uid, gid_t gid) {
    // The order matters: setting groups and gid needs root's rights, which setuid gives up, so
    // setuid comes last. The first failure stops the chain.
    if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        throw std::runtime_error("could not become " + name);
    }
}

}  // namespace

SystemUser::SystemUser() : name_(fresh_name()) {
    const auto added = run_program(find_tool("useradd"),
                                   {"--create-home", "--shell", "/bin/sh", "--comment", "Tarnwell test", name_},
                                   environment_with({}));
    if (added.status != common::ExitStatus{}) {
        throw std::runtime_error("useradd " + name_ + " failed: " + added.err);
    }
    // getpwnam returns storage that a later lookup may overwrite, so the fields are copied out
    // below at once.
    const passwd* entry = ::getpwnam(name_.c_str());
    if (entry == nullptr) {
        // A constructor that throws gets no destructor call, so the account has to be removed
        // here.
        remove_account(name_);
        throw std::runtime_error("useradd made no account " + name_);
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    home_ = entry->pw_dir;
}

SystemUser::~SystemUser() {
    try {
        kill_processes();
        remove_account(name_);
    } catch (...) {
        // A destructor does not throw; an account left over shows in /etc/passwd.
    }
}

// /proc/<pid> belongs to the process's user. Killed ones can have started others: look again
// until none is left.
void SystemUser::kill_processes() const {
    // At most 50 rounds with a 20 ms pause after each, about one second of waiting; after that it
    // returns without an error.
    for (int round = 0; round < 50; ++round) {
        bool found = false;
        std::error_code error;
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            struct stat info {};
            // The digit test drops entries such as "self" and "meminfo", which stoi could not
            // convert. A process that ended since the listing makes stat fail and is skipped.
            if (is_number(process.path().filename().string()) &&
                ::stat(process.path().c_str(), &info) == 0 && info.st_uid == uid_) {
                ::kill(std::stoi(process.path().filename().string()), SIGKILL);
                found = true;
            }
        }
        if (!found) {
            return;
        }
        ::usleep(20'000);
    }
}

std::vector<std::string> SystemUser::environment(
    const std::map<std::string, std::optional<std::string>>& changes) const {
    std::map<std::string, std::string> values = {{"HOME", home_.string()},
                                                 {"USER", name_},
                                                 {"LOGNAME", name_},
                                                 {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                                 {"LANG", "C.UTF-8"}};
    // A value replaces or adds a variable and nullopt removes it: {"LANG", nullopt} leaves no LANG
    // at all, whereas {"LANG", ""} keeps it as "LANG=".
    for (const auto& [name, value] : changes) {
        if (value) {
            values[name] = *value;
        } else {
            values.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : values) {
        result.push_back(name + "=" + value);
    }
    return result;
}

common::ChildProcess SystemUser::start(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment) const {
    // The "--" ends setpriv's own options, so arguments of `program` that begin with a dash are
    // passed on to it.
    std::vector<std::string> setpriv_arguments = {"--reuid=" + std::to_string(uid_),
                                                  "--regid=" + std::to_string(gid_),
                                                  "--init-groups", "--", program.string()};
    setpriv_arguments.insert(setpriv_arguments.end(), arguments.begin(), arguments.end());
    return start_program(find_tool("setpriv"), setpriv_arguments, environment);
}

std::string SystemUser::run_as(const std::function<std::string()>& work,
                               std::chrono::milliseconds patience) const {
    try {
        return run_in_child(
            [&] {
                // Only the child gives up root; the calling process keeps the rights it needs
                // later for kill and userdel.
                become(name_, uid_, gid_);
                return work();
            },
            patience);
    } catch (const std::runtime_error& failure) {
        throw std::runtime_error("work as " + name_ + ": " + failure.what());
    }
}

}  // namespace test_support
