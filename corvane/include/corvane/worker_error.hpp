#pragma once

#include <string>

#include "common/process.hpp"

namespace corvane {

// Why one request to the card worker failed. Died and Timeout are worth one more try with a fresh
// worker; the others are not.
struct WorkerError {
    enum class Kind {
        Spawn,      // the worker could not be started
        Died,       // writing the request or reading the response met a dead worker
        Timeout,    // no response in time, or the reader stopped without one
        Transport,  // the request or the pipes could not be used
        Protocol,   // the response was not the one expected
    };
    Kind kind;
    std::string detail;  // Turkish; empty for Timeout

    friend bool operator==(const WorkerError&, const WorkerError&) = default;
};

// The text shown to the user (or sent to the page) for a failed card request.
std::string worker_error_text(const WorkerError& error);

// The failure as it goes into the log: its kind and detail.
std::string describe_worker_error(const WorkerError& error);

// How the worker stands, for the detail of a Died failure. Never waits for the child.
std::string child_status_text(common::ChildProcess& child);

}  // namespace corvane
