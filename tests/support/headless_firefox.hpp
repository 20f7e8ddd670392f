#pragma once

#include <sys/types.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "browser_remote_control.hpp"
#include "common/process.hpp"

// A real Firefox ESR for end-to-end tests: `firefox-esr --headless` in a given profile folder,
// driven over WebDriver BiDi. It trusts what that profile trusts (its cert9.db, and whatever the
// system's policies install), as the user's own Firefox would; certificate errors are never
// overridden.
namespace test_support {

class HeadlessFirefox {
  public:
    // Starts the browser with HOME=`home` in `profile` (an existing profile, or an empty folder
    // that Firefox fills) on about:blank; throws std::runtime_error when it does not come up.
    // The profile's user.js is replaced by quiet-start preferences and `user_prefs` (lines of
    // `user_pref("name", value);`).
    HeadlessFirefox(const std::filesystem::path& home, const std::filesystem::path& profile,
                    const std::string& user_prefs = "");
    // SIGTERM, then SIGKILL when the browser has not ended after a while.
    ~HeadlessFirefox();
    HeadlessFirefox(const HeadlessFirefox&) = delete;
    HeadlessFirefox& operator=(const HeadlessFirefox&) = delete;

    // Loads `url` in the page and waits for its load event; throws when the navigation fails
    // (a certificate error among others).
    void navigate(const std::string& url);
    // The value of a JavaScript expression in the page as JSON (promises are awaited; undefined,
    // functions and DOM objects come back as null); throws on a JavaScript exception.
    boost::json::value evaluate(const std::string& expression);
    // Evaluates `expression` until it is truthy or `patience` runs out; the last value.
    boost::json::value wait_for(const std::string& expression,
                                std::chrono::milliseconds patience = std::chrono::seconds(20));

    [[nodiscard]] pid_t pid() const { return browser_.pid(); }

  private:
    boost::json::object call(const std::string& method, boost::json::object params);

    common::ChildProcess browser_;
    RemoteControlSocket bidi_;
    std::string context_;  // the top-level browsing context the page lives in
};

// The environment Firefox runs in for the user whose home is `home`: this process's, with
// Firefox's folders taken from `home` (no XDG overrides) and no display.
std::vector<std::string> firefox_environment(const std::filesystem::path& home);

}  // namespace test_support
