#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace corvane::service {

// Runs `job` on a thread of `pool` and resumes the caller on its own executor with the job's
// value, or with a description of how the job broke down (an exception escaped it).
template <class Job, class Value = std::invoke_result_t<Job&>>
boost::asio::awaitable<std::expected<Value, std::string>> run_blocking(
    boost::asio::any_io_executor pool, Job job) {
    namespace asio = boost::asio;
    const asio::any_io_executor caller = co_await asio::this_coro::executor;
    co_await asio::post(pool, asio::bind_executor(pool, asio::use_awaitable));
    std::expected<Value, std::string> outcome = std::unexpected(std::string());
    try {
        outcome = job();
    } catch (const std::exception& failure) {
        outcome = std::unexpected(std::string(failure.what()));
    } catch (...) {
        outcome = std::unexpected(std::string("bilinmeyen bir hata fırlatıldı"));
    }
    co_await asio::post(caller, asio::use_awaitable);
    co_return outcome;
}

}  // namespace corvane::service
