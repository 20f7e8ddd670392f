#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "connection.hpp"

namespace corvane::service {

// Accepts connections until accepting fails for good, each served by a task of its own on a
// strand of its own (made from the listener's executor, which must not itself be a strand). A failure caused by `stopping` ends the loop without an error line.
boost::asio::awaitable<void> ws_sign_server_with_ui(boost::asio::ip::tcp::acceptor& listener,
                                                    std::shared_ptr<const ConnectionShared> shared,
                                                    UiBridgeServiceEnds ends,
                                                    const std::atomic<bool>& stopping);

}  // namespace corvane::service
