#include "headless_firefox.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Quiet starts: no first-run or what's-new pages, no update, telemetry or experiment traffic.
// Nothing here touches how certificates are checked.
constexpr std::string_view kUserPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.startup.page", 0);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
)";

// Where Firefox writes the port its WebDriver BiDi server took (asked for port 0).
constexpr const char* kServerFile = "WebDriverBiDiServer.json";

common::ChildProcess start_browser(const std::filesystem::path& home, const std::filesystem::path& profile,
                                   const std::string& user_prefs) {
    std::filesystem::create_directories(profile);
    write_file(profile / "user.js", std::string(kUserPrefs) + user_prefs);
    // A file left by an earlier run names a port that is gone.
    std::filesystem::remove(profile / kServerFile);
    auto browser = common::spawn_process(
        {.program = find_tool("firefox-esr"),
         // --no-remote: the page is never handed to another Firefox already running for `home`.
         .arguments = {"--headless", "--no-remote", "--profile", profile.string(), "--remote-debugging-port",
                       "0", "about:blank"},
         .environment = firefox_environment(home),
         .pipe_stdin = false,
         .pipe_stdout = false,
         .pipe_stderr = false,
         .inherit_unpiped = false});
    if (!browser) {
        throw std::runtime_error("firefox-esr could not be started: " + browser.error().full_text());
    }
    return std::move(*browser);
}

unsigned short bidi_port(const std::filesystem::path& profile, common::ChildProcess& browser) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        // The file may be caught half written: read it again then.
        boost::system::error_code ignored;
        const json::value server = json::parse(read_file(profile / kServerFile), ignored);
        if (const auto* port = server.is_object() ? server.as_object().if_contains("ws_port") : nullptr;
            port != nullptr && port->is_int64()) {
            return static_cast<unsigned short>(port->as_int64());
        }
        if (const auto ended = browser.try_wait(); ended && *ended) {
            throw std::runtime_error("firefox-esr ended while starting");
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("firefox-esr did not open its WebDriver BiDi port");
}

// A WebDriver BiDi remote value as plain JSON, as a page's JSON would show it.
json::value plain(const json::value& remote) {
    const auto& object = remote.as_object();
    const std::string type(object.at("type").as_string());
    const json::value* value = object.if_contains("value");
    if (value == nullptr) {
        return nullptr;
    }
    if (type == "string" || type == "boolean" || type == "number" || type == "bigint") {
        return *value;  // NaN, -0 and the infinities come as strings
    }
    if (type == "array" || type == "set") {
        json::array items;
        for (const auto& item : value->as_array()) {
            items.push_back(plain(item));
        }
        return items;
    }
    if (type == "object" || type == "map") {
        json::object members;
        for (const auto& entry : value->as_array()) {
            const auto& key = entry.as_array().at(0);
            members[key.is_string() ? std::string(key.as_string()) : json::serialize(plain(key))] = plain(entry.as_array().at(1));
        }
        return members;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> firefox_environment(const std::filesystem::path& home) {
    return environment_with({{"HOME", home.string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"XDG_CONFIG_HOME", std::nullopt},
                             {"XDG_CACHE_HOME", std::nullopt},
                             {"XDG_DATA_HOME", std::nullopt},
                             // the browser is not instrumented, whatever this build is
                             {"LD_PRELOAD", std::nullopt},
                             {"MOZ_CRASHREPORTER_DISABLE", "1"}});
}

HeadlessFirefox::HeadlessFirefox(const std::filesystem::path& home, const std::filesystem::path& profile,
                                 const std::string& user_prefs)
    : browser_(start_browser(home, profile, user_prefs)) {
    const unsigned short port = bidi_port(profile, browser_);
    auto& socket = bidi_.next_layer();
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // A browser that stops answering fails the test instead of hanging it.
    timeval limit{.tv_sec = 90, .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bidi_.handshake("127.0.0.1:" + std::to_string(port), "/session");
    call("session.new", {{"capabilities", {{"alwaysMatch", {{"acceptInsecureCerts", false}}}}}});
    const auto tree = call("browsingContext.getTree", {{"maxDepth", 0}});
    const auto& contexts = tree.at("contexts").as_array();
    if (contexts.empty()) {
        throw std::runtime_error("firefox-esr has no page");
    }
    context_ = std::string(contexts.front().at("context").as_string());
}

HeadlessFirefox::~HeadlessFirefox() {
    // Firefox shuts down in order on SIGTERM: its profile lock goes, its databases are closed.
    ::kill(browser_.pid(), SIGTERM);
    if (!browser_.wait_until(std::chrono::steady_clock::now() + 20s)) {
        browser_.kill_and_wait();
    }
}

json::object HeadlessFirefox::call(const std::string& method, json::object params) {
    const std::int64_t id = next_id_++;
    bidi_.text(true);
    bidi_.write(asio::buffer(json::serialize(json::object{{"id", id}, {"method", method}, {"params", std::move(params)}})));
    for (;;) {
        beast::flat_buffer buffer;
        bidi_.read(buffer);
        json::value parsed = json::parse(beast::buffers_to_string(buffer.data()));
        auto& message = parsed.as_object();
        // Events come in between; only the answer to this call counts.
        if (const auto* answer = message.if_contains("id"); answer != nullptr && answer->to_number<std::int64_t>() == id) {
            if (message.at("type") == "error") {
                throw std::runtime_error(method + ": " + json::serialize(message.at("error")) + ": " +
                                         json::serialize(message.at("message")));
            }
            return message.at("result").as_object();
        }
    }
}

void HeadlessFirefox::navigate(const std::string& url) {
    call("browsingContext.navigate", {{"context", context_}, {"url", url}, {"wait", "complete"}});
}

json::value HeadlessFirefox::evaluate(const std::string& expression) {
    const auto result = call("script.evaluate", {{"expression", expression},
                                                 {"target", {{"context", context_}}},
                                                 {"awaitPromise", true},
                                                 {"resultOwnership", "none"}});
    if (result.at("type") == "exception") {
        throw std::runtime_error(expression + ": " + json::serialize(result.at("exceptionDetails")));
    }
    return plain(result.at("result"));
}

json::value HeadlessFirefox::wait_for(const std::string& expression, std::chrono::milliseconds patience) {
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
