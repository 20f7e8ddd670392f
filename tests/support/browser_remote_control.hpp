#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/process.hpp"

// What the browser drivers (HeadlessChromium over DevTools, HeadlessFirefox over WebDriver BiDi)
// share: both protocols are JSON commands with an id over a WebSocket on a loopback port the
// browser writes into its profile, answered by a message with that id among events.
namespace test_support {

// The port a starting browser's remote control listens on: `read_port` looks for it every 50 ms
// for a minute at most. Throws when `browser` ends first or the minute passes, naming
// `browser_name` and `protocol`.
unsigned short wait_for_remote_control_port(
    common::ChildProcess& browser, const std::string& browser_name, const std::string& protocol,
    const std::function<std::optional<unsigned short>()>& read_port);

class RemoteControlSocket {
  public:
    // Opens the WebSocket at `path` on 127.0.0.1:`port`; throws when it cannot.
    RemoteControlSocket(unsigned short port, const std::string& path);
    RemoteControlSocket(const RemoteControlSocket&) = delete;
    RemoteControlSocket& operator=(const RemoteControlSocket&) = delete;

    // Sends `method` with `params` under a new id; the whole message that answers it, for the
    // protocol's own error check.
    boost::json::object command(const std::string& method, boost::json::object params);

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_{io_};
    std::int64_t next_id_ = 1;
};

// Evaluates until the value is truthy, as JavaScript has it, or `patience` runs out; the last
// value.
boost::json::value evaluate_until_truthy(const std::function<boost::json::value()>& evaluate,
                                         std::chrono::milliseconds patience);

}  // namespace test_support
