#include "service_runtime.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <future>
#include <utility>

#include "common/thread_name.hpp"

namespace corvane::service {

namespace asio = boost::asio;

namespace {

void start_threads(std::vector<std::thread>& threads, unsigned count, asio::io_context& context,
                   const char* name) {
    for (unsigned i = 0; i < count; ++i) {
        threads.emplace_back([&context, name] {
            common::set_current_thread_name(name);
            // OpenSSL writes to connections with plain write(): a page that has gone away must
            // give EPIPE, not end the agent.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            context.run();
        });
    }
}

}  // namespace

ServiceRuntime::ServiceRuntime(unsigned io_threads, unsigned blocking_threads)
    : io_(static_cast<int>(io_threads)),
      io_work_(io_.get_executor()),
      blocking_work_(blocking_.get_executor()) {
    try {
        start_threads(io_threads_, io_threads, io_, "wss-io");
        start_threads(blocking_threads_, blocking_threads, blocking_, "wss-card");
    } catch (...) {
        join_all();
        throw;
    }
}

ServiceRuntime::~ServiceRuntime() { join_all(); }

void ServiceRuntime::join_all() noexcept {
    // Both stop taking work at once: card jobs not started yet are dropped with their tasks (their
    // pages are going away), a job under way runs to its end (a card operation is not cut off
    // halfway) and its task then waits in the stopped I/O context until that is destroyed.
    io_.stop();
    blocking_.stop();
    for (auto& thread : io_threads_) {
        thread.join();
    }
    io_threads_.clear();
    for (auto& thread : blocking_threads_) {
        thread.join();
    }
    blocking_threads_.clear();
}

void ServiceRuntime::block_on(const asio::any_io_executor& executor,
                              std::vector<asio::awaitable<void>> tasks) {
    if (tasks.empty()) {
        return;
    }
    std::promise<void> finished;
    auto done = finished.get_future();
    std::atomic<std::size_t> running = tasks.size();
    for (auto& task : tasks) {
        asio::co_spawn(executor, std::move(task), [&finished, &running](const std::exception_ptr&) {
            if (--running == 0) {
                finished.set_value();
            }
        });
    }
    done.wait();
}

}  // namespace corvane::service
