#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "browser_remote_control.hpp"
#include "common/process.hpp"
#include "temp_folder.hpp"

// A real browser for end-to-end tests: headless Chromium with a profile of its own, driven over
// the DevTools protocol. It trusts what the NSS database under `home` trusts (`home`/.pki/nssdb),
// as Chromium on a Linux desktop does for its user; certificate errors are never overridden.
namespace test_support {

class HeadlessChromium {
  public:
    // Starts the browser on about:blank, with `extra_arguments` on its command line; throws
    // std::runtime_error when it does not come up.
    explicit HeadlessChromium(const std::filesystem::path& home,
                              const std::vector<std::string>& extra_arguments = {});
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Loads `url` in the page and waits for its load event.
    void navigate(const std::string& url);
    // The value of a JavaScript expression in the page (promises are awaited); throws on a
    // JavaScript exception.
    boost::json::value evaluate(const std::string& expression);
    // Evaluates `expression` until it is truthy or `patience` runs out; the last value.
    boost::json::value wait_for(const std::string& expression,
                                std::chrono::milliseconds patience = std::chrono::seconds(20));

  private:
    boost::json::object call(const std::string& method, boost::json::object params);

    TempFolder profile_;
    common::ChildProcess browser_;
    RemoteControlSocket devtools_;
};

}  // namespace test_support
