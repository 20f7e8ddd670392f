#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "corvane/token_card_operations.hpp"
#include "corvane/worker_loop.hpp"

namespace corvane {
namespace {

namespace log = common::log;

constexpr std::string_view kTarget = "corvane::worker";

}  // namespace

void run_if_worker() {
    // A parent that has gone away must not kill us in a write; the failed write is logged.
    ::signal(SIGPIPE, SIG_IGN);
    log::info(kTarget, fmt::format("[WORKER] PKCS#11 worker süreci başladı (pid {}).", ::getpid()));
    const common::UniqueFd responses = divert_output(STDOUT_FILENO, STDERR_FILENO);
    TokenCardOperations operations(product_discovery_settings());
    run_worker_loop(STDIN_FILENO, responses ? responses.get() : STDOUT_FILENO, operations);
}

}  // namespace corvane
