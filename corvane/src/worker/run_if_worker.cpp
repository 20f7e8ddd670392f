#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "corvane/worker_loop.hpp"

namespace corvane {
namespace {

namespace log = common::log;

constexpr std::string_view kTarget = "corvane::worker";

// Stands in until the PKCS#11 layer is built in: says so plainly instead of inventing data.
class UnavailableCardOperations final : public CardOperations {
  public:
    OperationResult<std::vector<TokenSlotInfo>> scan_tokens() override {
        return OperationResult<std::vector<TokenSlotInfo>>::failure(kUnavailable);
    }
    OperationResult<std::vector<CertificateInfo>> list_certificates() override {
        return OperationResult<std::vector<CertificateInfo>>::failure(kUnavailable);
    }
    OperationResult<SignatureData> sign(const WorkerRequest::Sign&,
                                        std::span<const std::uint8_t>) override {
        return OperationResult<SignatureData>::failure(kUnavailable);
    }
    OperationResult<> change_pin(const WorkerRequest::ChangePin&) override {
        return OperationResult<>::failure(kUnavailable);
    }

  private:
    static constexpr const char* kUnavailable =
        "Akıllı kart işlemleri bu derlemede kullanılamıyor.";
};

}  // namespace

void run_if_worker() {
    // A parent that has gone away must not kill us in a write; the failed write is logged.
    ::signal(SIGPIPE, SIG_IGN);
    log::info(kTarget, fmt::format("[WORKER] PKCS#11 worker süreci başladı (pid {}).", ::getpid()));
    const common::UniqueFd responses = divert_output(STDOUT_FILENO, STDERR_FILENO);
    UnavailableCardOperations operations;
    run_worker_loop(STDIN_FILENO, responses ? responses.get() : STDOUT_FILENO, operations);
}

}  // namespace corvane
