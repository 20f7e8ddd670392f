#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "corvane/token_card_operations.hpp"
#include "corvane/worker_loop.hpp"

namespace corvane {
namespace {

namespace log = common::log;

constexpr std::string_view kTarget = "corvane::worker";

}  // namespace

void run_if_worker() {
    // Started through /proc/self/exe, the kernel names us "exe"; process lists should show the
    // program's own name.
    if (const auto executable = common::executable_path()) {
        std::string name = executable->filename().string();
        if (constexpr std::string_view replaced = " (deleted)"; name.ends_with(replaced)) {
            name.resize(name.size() - replaced.size());
        }
        ::prctl(PR_SET_NAME, name.substr(0, 15).c_str());
    }
    // A parent that has gone away must not kill us in a write; the failed write is logged.
    ::signal(SIGPIPE, SIG_IGN);
    log::info(kTarget, fmt::format("[WORKER] PKCS#11 worker süreci başladı (pid {}).", ::getpid()));
    const common::UniqueFd responses = divert_output(STDOUT_FILENO, STDERR_FILENO);
    TokenCardOperations operations(product_discovery_settings());
    run_worker_loop(STDIN_FILENO, responses ? responses.get() : STDOUT_FILENO, operations);
}

}  // namespace corvane
