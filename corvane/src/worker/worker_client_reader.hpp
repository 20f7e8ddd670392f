#pragma once

#include <expected>
#include <future>
#include <memory>
#include <string>

#include "worker_slot.hpp"

namespace corvane {

// What the reader found before the response line.
struct ReadFailure {
    std::string text;
    bool end_of_input = false;
};

// The reader's one message: the output it borrowed, and the response line or why none came.
struct ReaderMessage {
    std::unique_ptr<WorkerOutput> output;
    std::expected<std::string, ReadFailure> line;
};

// Reads the worker's output on a thread of its own up to the response line, skipping blank lines
// and logging foreign ones. The thread owns everything it touches, so a caller that gives up on
// it may go away: the thread ends when the worker's output closes. The reason when no thread can
// be started (the output is then closed).
std::expected<std::future<ReaderMessage>, std::string> start_response_reader(
    std::unique_ptr<WorkerOutput> output);

}  // namespace corvane
