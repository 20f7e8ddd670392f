#include "main/app_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "main/log_folder.hpp"

namespace tarnwell {
namespace {

common::UniqueFd open_log_file(int extra_flags) {
    const std::string file = (*log_dir() / "app_trace.log").string();
    return common::UniqueFd(
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | extra_flags, 0600));
}

}  // namespace

std::optional<common::log::FlushGuard> init_app_log() {
    common::UniqueFd writer;
    if (log_dir()) {
        writer = open_log_file(O_CLOEXEC);
    }
    if (!writer) {
        writer = common::UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    }
    auto guard = common::log::install_logger(std::move(writer));
    if (log_dir()) {
        // Standard error stays pointed at the file for the rest of the process, and children
        // (the card worker) inherit it, so their lines land in the same file.
        if (common::UniqueFd redirected = open_log_file(0)) {
            ::dup2(redirected.get(), STDERR_FILENO);
        }
    }
    return guard;
}

}  // namespace tarnwell
