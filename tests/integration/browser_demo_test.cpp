#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "firefox_profile.hpp"
#include "headless_chromium.hpp"
#include "headless_firefox.hpp"
#include "install_tree.hpp"
#include "pcscd.hpp"
#include "product_port.hpp"
#include "run_program.hpp"
#include "running_program.hpp"
#include "softhsm_token.hpp"
#include "virtual_display.hpp"

// The demo as a newcomer meets it: the demo token made by the project's own script, the demo page
// served over HTTP, the agent on a (virtual) desktop making its own TLS identity, and a real
// Chromium that trusts the agent only through the user's NSS database, where the agent put its
// authority.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kScripts = fs::path(SOURCE_ROOT) / "scripts";

class BrowserDemoTest : public testing::Test {
  protected:
    // Whether the user has the NSS folder of older Chromium versions (~/.pki/nssdb), which Chromium
    // then keeps reading.
    [[nodiscard]] virtual bool old_style_chromium_folder() const { return false; }
    // What the user had made before the agent's first start.
    virtual void before_the_agent_starts() {}

    void SetUp() override {
        ASSERT_TRUE(test_support::ensure_pcscd_running());
        const auto home = tree_.environment();
        const auto token = test_support::run_program(kScripts / "demo-token", {tree_.app().string()}, home);
        ASSERT_EQ(token.status.code, 0) << token.err;
        softhsm_conf_ = token.out.substr(0, token.out.find('\n'));
        if (old_style_chromium_folder()) {
            fs::create_directories(tree_.home() / ".pki/nssdb");
        }
        // The demo page's origin is approved by the user; any other page must ask.
        const fs::path approvals = tree_.home() / ".local/share/Halden Imza Araci/allowed_origins";
        fs::create_directories(approvals.parent_path());
        test_support::write_file(approvals, "http://localhost:8000\n");

        for (const int port : {8000, 8001}) {
            servers_.push_back(std::make_unique<test_support::RunningProgram>(
                test_support::find_tool("python3"),
                std::vector<std::string>{"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                         "--directory", (fs::path(SOURCE_ROOT) / "web").string()},
                test_support::environment_with({})));
            ASSERT_TRUE(test_support::wait_for_port(port));
        }
        ASSERT_NO_FATAL_FAILURE(before_the_agent_starts());
        agent_ = std::make_unique<test_support::RunningProgram>(
            tree_.binary(), std::vector<std::string>{},
            tree_.environment({{"DISPLAY", display_.name()},
                               {"SOFTHSM2_CONF", softhsm_conf_},
                               {"ASAN_OPTIONS", "detect_leaks=0"}}));
        ASSERT_TRUE(test_support::wait_for_port(3857)) << log();
        window_ = test_support::xdotool(display_, {"search", "--sync", "--name", "^Halden"});
    }

    [[nodiscard]] std::string log() const {
        return fs::exists(tree_.app() / "app_trace.log") ? test_support::read_file(tree_.app() / "app_trace.log") : "";
    }
    bool logged(std::string_view line) const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (log().find(line) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Keys into the agent's window, as the user would type them.
    void type_into_window(const std::vector<std::string>& arguments) {
        std::this_thread::sleep_for(300ms);  // the dialog's first frames take the focus
        test_support::xdotool(display_, {"windowfocus", "--sync", window_});
        test_support::xdotool(display_, arguments);
    }

    // The state the page's outcome settles in after a signing request.
    template <class Browser>
    std::string outcome(Browser& browser) {
        return std::string(
            browser
                .wait_for("(s => ['verified', 'not-verified', 'failed'].includes(s) && s)"
                          "(document.querySelector('#outcome').dataset.state)",
                          90s)
                .as_string());
    }

    test_support::ProductPortLock port_lock_;
    test_support::InstallTree tree_{TARNWELL_BINARY};
    test_support::VirtualDisplay display_;
    std::string softhsm_conf_;
    std::vector<std::unique_ptr<test_support::RunningProgram>> servers_;
    std::unique_ptr<test_support::RunningProgram> agent_;
    std::string window_;
};

TEST_F(BrowserDemoTest, TheDemoPageListsSignsAndVerifiesInTheBrowser) {
    test_support::HeadlessChromium browser(tree_.home());
    browser.navigate("http://localhost:8000/");
    ASSERT_EQ(browser.wait_for("document.querySelector('#certificates').dataset.state === 'ready'"), true)
        << log();
    EXPECT_EQ(browser.evaluate("document.querySelector('#connection').dataset.state"), "open");
    const auto listed = browser.evaluate("[...document.querySelectorAll('#certificates .certificate')]"
                                         ".map(c => c.textContent).join('\\n')");
    EXPECT_NE(listed.as_string().find("Demo Kullanıcı"), std::string::npos) << listed;
    EXPECT_NE(listed.as_string().find("20"), std::string::npos) << "an expiry date: " << listed;

    // A wrong PIN: the agent's own texts reach the user unchanged.
    browser.evaluate("document.querySelector('#text').value = 'Sözleşme metni'");
    browser.evaluate("document.querySelector('#pin').value = '000000'");
    browser.evaluate("document.querySelector('#sign-direct').click()");
    EXPECT_EQ(outcome(browser), "failed");
    const auto errors = browser.evaluate("[...document.querySelectorAll('#agent-errors li')].map(e => e.textContent)");
    ASSERT_FALSE(errors.as_array().empty());
    EXPECT_EQ(errors.as_array().front(), "İmzalama başarısız") << errors;

    // Slot and PIN from the page, once the pause after its wrong PIN is over: the signature
    // verifies in the page against the certificate.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    browser.evaluate("document.querySelector('#pin').value = '123456'");
    browser.evaluate("document.querySelector('#sign-direct').click()");
    EXPECT_EQ(outcome(browser), "verified") << browser.evaluate("document.querySelector('#outcome').textContent");
    EXPECT_FALSE(browser.evaluate("document.querySelector('#signature').textContent").as_string().empty());

    // Left to the agent's window: the user types the PIN there.
    browser.evaluate("document.querySelector('#pin').value = ''");
    browser.evaluate("document.querySelector('#sign-window').click()");
    EXPECT_EQ(browser.wait_for("document.querySelector('#outcome').dataset.state === 'waiting-window'"), true);
    ASSERT_TRUE(logged("İmza isteği pencereden PIN bekliyor; PIN penceresi açıldı."));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the dialog's first second
    type_into_window({"type", "--delay", "100", "123456"});
    test_support::xdotool(display_, {"key", "Return"});
    EXPECT_EQ(outcome(browser), "verified") << browser.evaluate("document.querySelector('#outcome').textContent");
    EXPECT_EQ(log().find("123456"), std::string::npos) << "a PIN in the log";
    // The agent trusted itself where this Chromium reads, and made no folder that would switch it.
    EXPECT_FALSE(fs::exists(tree_.home() / ".pki")) << "~/.pki/nssdb would switch Chromium to a new database";
}

class OldStyleChromiumFolderTest : public BrowserDemoTest {
  protected:
    [[nodiscard]] bool old_style_chromium_folder() const override { return true; }
};

TEST_F(OldStyleChromiumFolderTest, TheAgentIsTrustedInTheFolderChromiumStillReads) {
    test_support::HeadlessChromium browser(tree_.home());
    browser.navigate("http://localhost:8000/");
    ASSERT_EQ(browser.wait_for("document.querySelector('#certificates').dataset.state === 'ready'"), true)
        << log();
    EXPECT_TRUE(fs::exists(tree_.home() / ".pki/nssdb/cert9.db"));
    EXPECT_FALSE(fs::exists(tree_.home() / ".local/share/pki")) << "a second database nobody reads";
}

TEST_F(BrowserDemoTest, APageFromAnOriginTheUserDidNotApproveIsRefused) {
    test_support::HeadlessChromium browser(tree_.home());
    browser.navigate("http://localhost:8001/");
    // The window asks; the user refuses.
    ASSERT_TRUE(logged("Bir sayfa erişim izni istiyor; izin sorusu açıldı.")) << log();
    EXPECT_NE(log().find("http://localhost:8001"), std::string::npos);
    type_into_window({"key", "Escape"});
    EXPECT_EQ(browser.wait_for("document.querySelector('#connection').dataset.state === 'closed'"), true);
    EXPECT_NE(browser.evaluate("document.querySelector('#certificates').dataset.state"), "ready");
    EXPECT_TRUE(logged("[WSS] Sayfa kaynağı (Origin) reddedildi (403): \"http://localhost:8001\"")) << log();
}

}  // namespace

namespace {

// Firefox ESR, Debian's default browser, as a new user has it: profiles in ~/.config/mozilla/firefox,
// one made before the agent first started (the agent puts its authority into it) and one made
// after (Firefox installs the authority from ~/.mozilla/certificates, named by the system policy).
class FirefoxDemoTest : public BrowserDemoTest {
  protected:
    void before_the_agent_starts() override {
        earlier_profile_ = test_support::make_firefox_profile(tree_.home(), "onceki",
                                                              test_support::FirefoxProfileRoot::xdg_config);
    }
    void TearDown() override {
        if (policies_before_) {
            *policies_before_ ? test_support::write_file(kFirefoxPolicies, **policies_before_)
                              : static_cast<void>(fs::remove(kFirefoxPolicies));
        }
    }

    // The system policy as --apply-browser-policies writes it, on this machine's real path (the
    // one Firefox reads); what was there is put back at the end.
    void write_firefox_policy() {
        policies_before_ = fs::exists(kFirefoxPolicies) ? std::optional(test_support::read_file(kFirefoxPolicies))
                                                        : std::nullopt;
        fs::create_directories(kFirefoxPolicies.parent_path());
        test_support::write_file(kFirefoxPolicies, R"({"policies": {"Certificates": {"Install": )"
                                                   R"(["halden-imza-araci-yerel-ca.pem"]}}})");
    }

    void signs_in(const fs::path& profile) {
        SCOPED_TRACE(profile.filename().string());
        test_support::HeadlessFirefox browser(tree_.home(), profile);
        browser.navigate("http://localhost:8000/");
        ASSERT_EQ(browser.wait_for("document.querySelector('#certificates').dataset.state === 'ready'"), true)
            << log();
        const auto listed = browser.evaluate("[...document.querySelectorAll('#certificates .certificate')]"
                                             ".map(c => c.textContent).join('\\n')");
        EXPECT_NE(listed.as_string().find("Demo Kullanıcı"), std::string::npos) << listed;
        browser.evaluate("document.querySelector('#text').value = 'Firefox ile imza'");
        browser.evaluate("document.querySelector('#pin').value = '123456'");
        browser.evaluate("document.querySelector('#sign-direct').click()");
        EXPECT_EQ(outcome(browser), "verified") << browser.evaluate("document.querySelector('#outcome').textContent");
    }

    const fs::path kFirefoxPolicies = "/etc/firefox/policies/policies.json";
    std::optional<std::optional<std::string>> policies_before_;
    fs::path earlier_profile_;
};

TEST_F(FirefoxDemoTest, ProfilesMadeBeforeAndAfterTheAgentsFirstStartBothSign) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "writes Firefox's system policy: needs root";
    }
    ASSERT_TRUE(logged("[GÜVEN] Firefox profili onceki: yerel sertifika otoritesi eklendi")) << log();
    ASSERT_NO_FATAL_FAILURE(signs_in(earlier_profile_));

    write_firefox_policy();
    const fs::path later = test_support::make_firefox_profile(tree_.home(), "sonraki",
                                                              test_support::FirefoxProfileRoot::xdg_config);
    ASSERT_NO_FATAL_FAILURE(signs_in(later));
}

}  // namespace
