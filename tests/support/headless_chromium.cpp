#include "headless_chromium.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "run_program.hpp"
#include "softhsm_token.hpp"

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

common::ChildProcess start_browser(const std::filesystem::path& home, const std::filesystem::path& profile,
                                   const std::vector<std::string>& extra_arguments) {
    std::vector<std::string> arguments = {"--headless",
                                          "--user-data-dir=" + profile.string(),
                                          "--remote-debugging-port=0",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-gpu",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync"};
    // Chromium refuses to run as root inside its sandbox.
    if (::geteuid() == 0) {
        arguments.emplace_back("--no-sandbox");
    }
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    arguments.emplace_back("about:blank");
    auto browser = common::spawn_process(
        {.program = find_tool("chromium"),
         .arguments = arguments,
         .environment = environment_with({{"HOME", home.string()},
                                          {"DISPLAY", std::nullopt},
                                          {"WAYLAND_DISPLAY", std::nullopt},
                                          {"XDG_CONFIG_HOME", std::nullopt},
                                          {"XDG_CACHE_HOME", std::nullopt}}),
         .pipe_stdin = false,
         .pipe_stdout = false,
         .pipe_stderr = false,
         .inherit_unpiped = false});
    if (!browser) {
        throw std::runtime_error("chromium could not be started: " + browser.error().full_text());
    }
    return std::move(*browser);
}

// The port the browser's DevTools listen on, from the file it writes into its profile.
std::string devtools_port(const std::filesystem::path& profile, common::ChildProcess& browser) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream file(profile / "DevToolsActivePort");
        std::string port;
        if (std::getline(file, port) && !port.empty() && file.good()) {
            return port;
        }
        if (const auto ended = browser.try_wait(); ended && *ended) {
            throw std::runtime_error("chromium ended while starting");
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("chromium did not open its DevTools port");
}

// The DevTools WebSocket path of the browser's one page.
std::string page_target(asio::io_context& io, const std::string& port) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
    http::request<http::empty_body> request(http::verb::get, "/json/list", 11);
    request.set(http::field::host, "127.0.0.1:" + port);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    const json::value targets = json::parse(response.body());
    for (const auto& target : targets.as_array()) {
        if (target.at("type") == "page") {
            const std::string url(target.at("webSocketDebuggerUrl").as_string());
            return url.substr(url.find("/devtools/"));
        }
    }
    throw std::runtime_error("chromium has no page: " + response.body());
}

}  // namespace

HeadlessChromium::HeadlessChromium(const std::filesystem::path& home,
                                   const std::vector<std::string>& extra_arguments)
    : browser_(start_browser(home, profile_.path(), extra_arguments)) {
    const std::string port = devtools_port(profile_.path(), browser_);
    const std::string target = page_target(io_, port);
    auto& socket = devtools_.next_layer();
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
    // A browser that stops answering fails the test instead of hanging it.
    timeval limit{.tv_sec = 90, .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    devtools_.handshake("127.0.0.1:" + port, target);
    call("Page.enable", {});
}

HeadlessChromium::~HeadlessChromium() {
    try {
        call("Browser.close", {});
    } catch (const std::exception&) {
        // Ended below either way.
    }
    if (!browser_.wait_until(std::chrono::steady_clock::now() + 10s)) {
        browser_.kill_and_wait();
    }
}

json::object HeadlessChromium::call(const std::string& method, json::object params) {
    const std::int64_t id = next_id_++;
    devtools_.text(true);
    devtools_.write(asio::buffer(json::serialize(json::object{{"id", id}, {"method", method}, {"params", std::move(params)}})));
    for (;;) {
        beast::flat_buffer buffer;
        devtools_.read(buffer);
        json::value parsed = json::parse(beast::buffers_to_string(buffer.data()));
        auto& message = parsed.as_object();
        // Events come in between; only the answer to this call counts.
        if (const auto* answer = message.if_contains("id"); answer != nullptr && answer->to_number<std::int64_t>() == id) {
            if (const auto* error = message.if_contains("error")) {
                throw std::runtime_error(method + ": " + json::serialize(*error));
            }
            return message.at("result").as_object();
        }
    }
}

void HeadlessChromium::navigate(const std::string& url) {
    const auto result = call("Page.navigate", {{"url", url}});
    if (const auto* error = result.if_contains("errorText")) {
        throw std::runtime_error("navigation to " + url + ": " + json::serialize(*error));
    }
    wait_for("document.readyState === 'complete'");
}

json::value HeadlessChromium::evaluate(const std::string& expression) {
    const auto result =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (const auto* exception = result.if_contains("exceptionDetails")) {
        throw std::runtime_error(expression + ": " + json::serialize(*exception));
    }
    const auto& value = result.at("result").as_object();
    return value.contains("value") ? value.at("value") : json::value(nullptr);
}

json::value HeadlessChromium::wait_for(const std::string& expression, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    json::value value = evaluate(expression);
    const auto truthy = [](const json::value& v) {
        return !(v.is_null() || (v.is_bool() && !v.as_bool()) || (v.is_string() && v.as_string().empty()) ||
                 (v.is_number() && v.to_number<double>() == 0));
    };
    while (!truthy(value) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        value = evaluate(expression);
    }
    return value;
}

}  // namespace test_support
