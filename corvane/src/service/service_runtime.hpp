#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

// The service's runtime: an I/O context run by a few threads for the connections, and a separate
// pool of threads for blocking card work, so a slow card never holds up a connection.
namespace corvane::service {

class ServiceRuntime {
  public:
    // Starts every thread; throws what thread creation throws (nothing is left running then).
    ServiceRuntime(unsigned io_threads, unsigned blocking_threads);
    // Stops the I/O threads, lets blocking jobs under way finish, then ends every task still
    // suspended (their sockets close).
    ~ServiceRuntime();
    ServiceRuntime(const ServiceRuntime&) = delete;
    ServiceRuntime& operator=(const ServiceRuntime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor blocking() { return blocking_.get_executor(); }
    [[nodiscard]] unsigned io_thread_count() const {
        return static_cast<unsigned>(io_threads_.size());
    }

    // Runs `tasks` side by side on `executor` (of io()) and blocks the calling thread until every
    // one has finished.
    void block_on(const boost::asio::any_io_executor& executor,
                  std::vector<boost::asio::awaitable<void>> tasks);

  private:
    void join_all() noexcept;

    // Declared first so they are destroyed last: queued tasks own sockets of `io_`.
    boost::asio::io_context io_;
    boost::asio::io_context blocking_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> io_work_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> blocking_work_;
    std::vector<std::thread> io_threads_;
    std::vector<std::thread> blocking_threads_;
};

}  // namespace corvane::service
