#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/worker_error.hpp"
#include "corvane/worker_protocol.hpp"

// The window process's side of the card worker: one long-lived child, one request at a time,
// replaced when it dies, hangs or falls out of step.
namespace corvane {

// What to start as the worker. The agent starts itself with "--pkcs11-worker".
struct WorkerLaunch {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // The child's whole environment ("NAME=value"); ours when not given.
    std::optional<std::vector<std::string>> environment;
};

// How long the agent waits for one response. A PIN pad or a slow token may take this long.
inline constexpr std::chrono::milliseconds kWorkerResponseDeadline = std::chrono::seconds(60);

class WorkerSlot;

// Owns at most one running worker. Every call blocks its thread until it ends; callers on other
// threads wait their turn, so the worker never has more than one request.
class WorkerClient {
  public:
    WorkerClient(WorkerLaunch launch, std::chrono::milliseconds response_deadline);
    ~WorkerClient();  // ends the worker
    WorkerClient(const WorkerClient&) = delete;
    WorkerClient& operator=(const WorkerClient&) = delete;

    // Sends one request and returns its response. A worker that dies or misses the deadline is
    // replaced and the request sent once more, so this may take two deadlines; a request that
    // carries a PIN (Sign, ChangePin) is sent once more only when the lost worker never read it.
    std::expected<WorkerResponse, WorkerError> send_worker_request(const WorkerRequest& request);

    // The running worker's process id; none while the slot is empty.
    std::optional<pid_t> worker_pid();

    // Ends the worker for good, when the agent ends: from now on requests fail at once and no
    // worker is started; one under way gets `grace` to finish, then its worker is killed (a hung
    // module must not hold the end of the session) and it fails. From any thread.
    void close(std::chrono::milliseconds grace);

  private:
    // On a failure after the line was written, `taken` tells whether the worker had read it.
    std::expected<WorkerResponse, WorkerError> exchange(std::string_view line, bool& taken);

    const WorkerLaunch launch_;
    const std::chrono::milliseconds response_deadline_;
    std::timed_mutex mutex_;            // held for a whole call, retries included
    std::unique_ptr<WorkerSlot> slot_;  // guarded by mutex_
    std::atomic<bool> closed_{false};
    std::atomic<pid_t> running_{0};     // the worker's pid while a request is under way
};

// What the agent starts as its worker: its own program as the kernel holds it, not the path it
// was started from (after a package upgrade replaced or removed the file there, a new worker must
// still be the build this process speaks with), with "--pkcs11-worker".
WorkerLaunch agent_worker_launch();

}  // namespace corvane
