#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/unique_fd.hpp"
#include "corvane/card_operations.hpp"
#include "corvane/worker_protocol.hpp"

namespace corvane {

// The response to one request. Ping touches no module; a hash_hex that does not decode never
// reaches one.
WorkerResponse answer_request(const WorkerRequest& request, CardOperations& operations);

enum class WorkerExit {
    InputClosed,  // the parent closed our input (or exited)
    ReadFailed,   // the input broke or was not UTF-8
};

// Serves request lines from `input_fd` until it ends, one response line each on `output_fd`.
// Descriptors are borrowed, not closed.
WorkerExit run_worker_loop(int input_fd, int output_fd, CardOperations& operations);

// Vendor modules may print to standard output. This gives the responses a private copy of
// `output_fd` (close-on-exec) and points `output_fd` itself at `log_fd` for good, so such output
// lands in the log and never inside the protocol. No copy (and nothing changed) when the system
// refuses one.
common::UniqueFd divert_output(int output_fd, int log_fd);

// The process of `tarnwell --pkcs11-worker`, entered after the application log is set up: takes
// over the standard streams, serves requests until the parent closes our input, then returns.
void run_if_worker();

}  // namespace corvane
