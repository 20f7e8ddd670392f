/*
 * Starts a Chromium process, finds the port it chose, asks that port over HTTP for the page's
 * WebSocket path, and then drives the page with DevTools commands. These steps run in the
 * constructor's initializer list, each needing the result of the one before. Afterwards navigate,
 * evaluate and wait_for all go through call, which turns protocol errors into exceptions. The
 * destructor asks the browser to close and kills it if it lingers.
 */
#include "headless_chromium.hpp"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <stdexcept>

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
    // Port 0 lets the browser pick a free port, so browsers can run side by side; devtools_port
    // then learns which one it took.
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
    return start_program(find_tool("chromium"), arguments,
                         environment_with({{"HOME", home.string()},
                                           {"DISPLAY", std::nullopt},
                                           {"WAYLAND_DISPLAY", std::nullopt},
                                           {"XDG_CONFIG_HOME", std::nullopt},
                                           {"XDG_CACHE_HOME", std::nullopt}}));
}

// The port the browser's DevTools listen on, from the file it writes into its profile.
unsigned short devtools_port(const std::filesystem::path& profile, common::ChildProcess& browser) {
    const auto written = [&]() -> std::optional<unsigned short> {
        std::ifstream file(profile / "DevToolsActivePort");
        std::string port;
        // getline reaches the end of the file when the newline is still missing, and good() is
        // then false. A half-written "92" is therefore not taken for a port, while "9222" followed
        // by a newline gives 9222.
        if (std::getline(file, port) && !port.empty() && file.good()) {
            return static_cast<unsigned short>(std::stoi(port));
        }
        return std::nullopt;
    };
    return wait_for_remote_control_port(browser, "chromium", "DevTools", written);
}

// The DevTools WebSocket path of the browser's one page.
std::string page_target(unsigned short port) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, "/json/list", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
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

RemoteControlSocket page_devtools(const std::filesystem::path& profile, common::ChildProcess& browser) {
    const unsigned short port = devtools_port(profile, browser);
    return RemoteControlSocket(port, page_target(port));
}

}  // namespace

// The members are built in the order the class declares them: the profile folder, the browser that
// uses it, the connection to that browser. Reordering the declarations would break this.
HeadlessChromium::HeadlessChromium(const std::filesystem::path& home,
                                   const std::vector<std::string>& extra_arguments)
    : browser_(start_browser(home, profile_.path(), extra_arguments)),
      devtools_(page_devtools(profile_.path(), browser_)) {
    call("Page.enable", {});
}

HeadlessChromium::~HeadlessChromium() {
    // The connection may drop before the answer arrives, and an exception leaving a destructor
    // would end the test program.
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
    const json::object answer = devtools_.command(method, std::move(params));
    // A command the browser rejects is answered with an error member in place of result, so this
    // test must come before result is read.
    if (const auto* error = answer.if_contains("error")) {
        throw std::runtime_error(method + ": " + json::serialize(*error));
    }
    return answer.at("result").as_object();
}

void HeadlessChromium::navigate(const std::string& url) {
    const auto result = call("Page.navigate", {{"url", url}});
    // A failed load is still a successful command: its result carries errorText, which call does
    // not look at.
    if (const auto* error = result.if_contains("errorText")) {
        throw std::runtime_error("navigation to " + url + ": " + json::serialize(*error));
    }
    wait_for("document.readyState === 'complete'");
}

json::value HeadlessChromium::evaluate(const std::string& expression) {
    const auto result =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    // A script that throws, or a promise that rejects, is reported inside a successful result, so
    // call lets it through.
    if (const auto* exception = result.if_contains("exceptionDetails")) {
        throw std::runtime_error(expression + ": " + json::serialize(*exception));
    }
    const auto& value = result.at("result").as_object();
    // undefined has no value member, nor do NaN and the infinities, which DevTools reports in a
    // separate field; these come back as null.
    return value.contains("value") ? value.at("value") : json::value(nullptr);
}

json::value HeadlessChromium::wait_for(const std::string& expression, std::chrono::milliseconds patience) {
    return evaluate_until_truthy([&] { return evaluate(expression); }, patience);
}

}  // namespace test_support
