/*
 * Runs Firefox in a given profile folder and drives its page over WebDriver BiDi. Starting means
 * writing user.js, launching the browser on port 0, reading the port it took from a file in the
 * profile, opening a session and remembering the page's context. navigate and evaluate name that
 * context in their commands, and call sends them and throws on error answers. Script results
 * arrive as typed remote values, which plain turns into ordinary JSON. The destructor ends the
 * browser with a signal, not a command.
 */
#include "headless_firefox.hpp"

#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <stdexcept>
#include <string_view>

#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"

namespace test_support {

namespace json = boost::json;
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
    // The profile folder may not exist yet, and it has to be there before user.js can be written
    // into it.
    std::filesystem::create_directories(profile);
    // Firefox reads user.js at startup and applies its lines in order, so a preference in
    // user_prefs wins over the same one in kUserPrefs.
    write_file(profile / "user.js", std::string(kUserPrefs) + user_prefs);
    // A file left by an earlier run names a port that is gone.
    std::filesystem::remove(profile / kServerFile);
    // --no-remote: the page is never handed to another Firefox already running for `home`.
    return start_program(find_tool("firefox-esr"),
                         {"--headless", "--no-remote", "--profile", profile.string(), "--remote-debugging-port",
                          "0", "about:blank"},
                         firefox_environment(home));
}

unsigned short bidi_port(const std::filesystem::path& profile, common::ChildProcess& browser) {
    const auto written = [&]() -> std::optional<unsigned short> {
        // The file may be caught half written: read it again then.
        boost::system::error_code ignored;
        // With an error code given, a failed parse yields a null value instead of throwing. Text
        // cut off at {"ws_po is then no object, and the result is nullopt, meaning not ready yet.
        const json::value server = json::parse(read_file(profile / kServerFile), ignored);
        if (const auto* port = server.is_object() ? server.as_object().if_contains("ws_port") : nullptr;
            port != nullptr && port->is_int64()) {
            return static_cast<unsigned short>(port->as_int64());
        }
        return std::nullopt;
    };
    return wait_for_remote_control_port(browser, "firefox-esr", "WebDriver BiDi", written);
}

// A WebDriver BiDi remote value as plain JSON, as a page's JSON would show it.
json::value plain(const json::value& remote) {
    const auto& object = remote.as_object();
    const std::string type(object.at("type").as_string());
    const json::value* value = object.if_contains("value");
    // undefined, null and functions have a type but no value member.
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
        // Members come as [key, value] pairs. An object's keys are plain strings, while a Map's
        // key may be a remote value itself: the number key 1 is unwrapped by plain and serialized
        // to the name "1". Should two keys give the same name, the later entry replaces the
        // earlier.
        for (const auto& entry : value->as_array()) {
            const auto& key = entry.as_array().at(0);
            members[key.is_string() ? std::string(key.as_string()) : json::serialize(plain(key))] = plain(entry.as_array().at(1));
        }
        return members;
    }
    // Types that carry a value but are not handled above, such as DOM nodes and dates, end up as
    // null.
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
    : browser_(start_browser(home, profile, user_prefs)),
      bidi_(bidi_port(profile, browser_), "/session") {
    // The session has to exist before the commands that follow can use it. acceptInsecureCerts
    // false keeps certificate errors as failures the test can see.
    call("session.new", {{"capabilities", {{"alwaysMatch", {{"acceptInsecureCerts", false}}}}}});
    // Depth 0 asks for the top-level contexts without their frames; the first one is the page that
    // later commands address.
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
    const json::object answer = bidi_.command(method, std::move(params));
    // Error answers carry error and message in place of result, so they must be sorted out before
    // result is read.
    if (answer.at("type") == "error") {
        throw std::runtime_error(method + ": " + json::serialize(answer.at("error")) + ": " +
                                 json::serialize(answer.at("message")));
    }
    return answer.at("result").as_object();
}

void HeadlessFirefox::navigate(const std::string& url) {
    // With wait set to complete the answer comes after the load event, so no polling of readyState
    // follows; a failed load is an error answer, thrown by call.
    call("browsingContext.navigate", {{"context", context_}, {"url", url}, {"wait", "complete"}});
}

json::value HeadlessFirefox::evaluate(const std::string& expression) {
    const auto result = call("script.evaluate", {{"expression", expression},
                                                 {"target", {{"context", context_}}},
                                                 {"awaitPromise", true},
                                                 {"resultOwnership", "none"}});
    // A JavaScript exception is a successful command whose result has type exception, so call does
    // not notice it.
    if (result.at("type") == "exception") {
        throw std::runtime_error(expression + ": " + json::serialize(result.at("exceptionDetails")));
    }
    return plain(result.at("result"));
}

// Each try runs the expression again in the page, so it should bear being repeated.
json::value HeadlessFirefox::wait_for(const std::string& expression, std::chrono::milliseconds patience) {
    return evaluate_until_truthy([&] { return evaluate(expression); }, patience);
}

}  // namespace test_support
