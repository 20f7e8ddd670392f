#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "headless_chromium.hpp"
#include "https_test_server.hpp"
#include "install_tree.hpp"
#include "private_etc.hpp"
#include "product_port.hpp"
#include "run_program.hpp"
#include "running_program.hpp"
#include "temp_folder.hpp"
#include "tls_test_files.hpp"
#include "virtual_display.hpp"

// A page from the internet and the agent, in a real Chromium: Chromium (147 on) lets a public page
// reach loopback only with the user's "local network access" permission, which a headless browser
// never gives, or with the administrator's policy that --apply-browser-policies writes. The demo
// page is served over HTTPS from 127.0.0.1 under a name of its own, and the browser is told to
// count that address as public.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPageHost = "imza.kurum.test";
const fs::path kWeb = fs::path(SOURCE_ROOT) / "web";
const fs::path kChromiumPolicies = "/etc/chromium/policies/managed";

// The user's NSS database, where Chromium looks first (~/.pki/nssdb once it exists). The agent
// makes its own TLS identity when it starts and trusts it in this database; the page's authority
// goes there too, as a public web authority would be in the browser's roots.
void trust_page_authority(const test_support::InstallTree& tree, const fs::path& authority) {
    const std::string database = "sql:" + (tree.home() / ".pki/nssdb").string();
    const auto certutil = test_support::find_tool("certutil");
    fs::create_directories(tree.home() / ".pki/nssdb");
    const auto made = test_support::run_program(
        certutil, {"-N", "-d", database, "--empty-password"}, tree.environment());
    ASSERT_EQ(made.status.code, 0) << made.err;
    const auto added = test_support::run_program(
        certutil,
        {"-A", "-d", database, "-n", "Kurum Test Kök", "-t", "C,,", "-i", authority.string()},
        tree.environment());
    ASSERT_EQ(added.status.code, 0) << added.err;
}

// An authority and the page's certificate for kPageHost, issued with it.
struct PageCertificate {
    test_support::TempFolder folder;
    fs::path authority = folder / "authority.pem";
    fs::path certificate = folder / "page.pem";
    fs::path key = folder / "page.key";

    PageCertificate() {
        const fs::path config = folder / "openssl.cnf";
        test_support::write_file(config,
                                 "[req]\ndistinguished_name = dn\n[dn]\n"
                                 "[authority]\nbasicConstraints = critical,CA:TRUE\n"
                                 "keyUsage = critical,keyCertSign,cRLSign\n"
                                 "[page]\nbasicConstraints = critical,CA:FALSE\n"
                                 "keyUsage = critical,digitalSignature\n"
                                 "extendedKeyUsage = serverAuth\n"
                                 "subjectAltName = DNS:" +
                                     std::string(kPageHost) + "\n");
        const std::vector<std::string> common = {
            "req",     "-x509",         "-new",
            "-config", config.string(), "-newkey",
            "ec",      "-pkeyopt",      "ec_paramgen_curve:P-256",
            "-nodes",  "-days",         "2"};
        auto authority_arguments = common;
        authority_arguments.insert(
            authority_arguments.end(),
            {"-extensions", "authority", "-subj", "/CN=Kurum Test Kök", "-keyout",
             (folder / "authority.key").string(), "-out", authority.string()});
        test_support::run_openssl(authority_arguments);
        auto page_arguments = common;
        page_arguments.insert(page_arguments.end(),
                              {"-extensions", "page", "-subj", "/CN=" + std::string(kPageHost),
                               "-keyout", key.string(), "-out", certificate.string(), "-CA",
                               authority.string(), "-CAkey", (folder / "authority.key").string()});
        test_support::run_openssl(page_arguments);
    }
};

// The demo page's files, as a web server serves them.
test_support::HttpsReply demo_page(const std::string& target) {
    static const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"/", {"index.html", "text/html; charset=utf-8"}},
        {"/app.js", {"app.js", "text/javascript; charset=utf-8"}},
        {"/style.css", {"style.css", "text/css; charset=utf-8"}},
    };
    const auto file = files.find(target);
    if (file == files.end()) {
        return {404, "Not Found", {}, "", false};
    }
    return {200,
            "OK",
            {"Content-Type: " + file->second.second},
            test_support::read_file(kWeb / file->second.first),
            false};
}

// Our policy file in this machine's Chromium folder, written by the agent's own run (every other
// browser's folder stays private to that run); taken out again however the test ends, with the
// folders the run made for it.
class MachinePolicy {
  public:
    explicit MachinePolicy(const test_support::InstallTree& tree) : tree_(tree) {
        for (fs::path folder = kChromiumPolicies; folder != "/etc/chromium";
             folder = folder.parent_path()) {
            if (!fs::exists(folder)) {
                made_.push_back(folder);
            }
        }
    }
    MachinePolicy(const MachinePolicy&) = delete;
    MachinePolicy& operator=(const MachinePolicy&) = delete;
    ~MachinePolicy() {
        [[maybe_unused]] const auto removed = run("--remove-browser-policies");
        std::error_code ignored;
        fs::remove(kChromiumPolicies / "halden-imza-araci.json", ignored);
        for (const auto& folder : made_) {
            fs::remove(folder, ignored);  // only when empty
        }
    }

    test_support::ProgramRun run(const std::string& option) const {
        return etc_.run(tree_.binary(), {option}, tree_.environment(), {"/etc/chromium"});
    }

  private:
    const test_support::InstallTree& tree_;
    std::vector<fs::path> made_;  // deepest first
    test_support::PrivateEtc etc_{{"opt", "brave", "vivaldi", "firefox", "firefox-esr"}};
};

class LocalNetworkAccessTest : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the browser policy is written into /etc as root";
        }
        ASSERT_TRUE(fs::is_directory("/etc/chromium")) << "Chromium is not installed";
        trust_page_authority(tree_, page_certificate_.authority);
        page_ = std::make_unique<test_support::HttpsTestServer>(
            page_certificate_.certificate, test_support::read_file(page_certificate_.key),
            demo_page);
        // The administrator approves the page: the agent admits it, and the policy lists it.
        test_support::write_file(tree_.app() / "allowed_origins", origin() + "\n");
        agent_ = std::make_unique<test_support::RunningProgram>(
            tree_.binary(), std::vector<std::string>{},
            tree_.environment({{"DISPLAY", display_.name()}, {"ASAN_OPTIONS", "detect_leaks=0"}}));
        ASSERT_TRUE(test_support::wait_for_port(3857));
    }

    [[nodiscard]] std::string origin() const {
        return "https://" + std::string(kPageHost) + ":" + std::to_string(page_->port());
    }
    [[nodiscard]] std::unique_ptr<test_support::HeadlessChromium> browser() const {
        const std::string port = std::to_string(page_->port());
        return std::make_unique<test_support::HeadlessChromium>(
            tree_.home(),
            std::vector<std::string>{
                "--ip-address-space-overrides=127.0.0.1:" + port + "=public",
                "--host-resolver-rules=MAP " + std::string(kPageHost) + " 127.0.0.1"});
    }
    static std::string state_of(test_support::HeadlessChromium& browser, const std::string& id) {
        return std::string(
            browser.evaluate("document.getElementById('" + id + "').dataset.state").as_string());
    }
    // Frames the page received from the agent.
    static std::int64_t frames_received(test_support::HeadlessChromium& browser) {
        return browser.evaluate("document.querySelectorAll('#log .received').length").as_int64();
    }

    test_support::ProductPortLock port_lock_;
    test_support::InstallTree tree_{TARNWELL_BINARY};
    test_support::VirtualDisplay display_;
    PageCertificate page_certificate_;
    std::unique_ptr<test_support::HttpsTestServer> page_;
    // The agent, ended with SIGTERM (then SIGKILL) when the test is over.
    std::unique_ptr<test_support::RunningProgram> agent_;
};

TEST_F(LocalNetworkAccessTest, APublicPageReachesTheAgentOnlyOnceThePolicyListsIt) {
    {
        const auto refused = browser();
        refused->navigate(origin() + "/");
        ASSERT_EQ(
            refused->wait_for("document.getElementById('diagnosis').dataset.state !== 'none'"),
            true);
        EXPECT_EQ(state_of(*refused, "connection"), "closed");
        EXPECT_EQ(state_of(*refused, "diagnosis"), "local-network-blocked");
        EXPECT_EQ(state_of(*refused, "local-network-permission"), "denied");
        EXPECT_EQ(frames_received(*refused), 0);
        const auto log =
            refused->evaluate("document.getElementById('log').textContent").as_string();
        EXPECT_NE(log.find("Bağlantı kapandı (kod 1006)"), std::string::npos) << log;
        EXPECT_EQ(refused->evaluate("document.getElementById('diagnosis-title').textContent"),
                  "Tarayıcı, bu sayfanın bilgisayarınızdaki imza aracına bağlanmasını engelledi: "
                  "yerel ağ erişimi izni verilmedi.");
        // The user is told whom to ask, and for which address.
        const auto steps =
            refused->evaluate("document.getElementById('diagnosis-steps').textContent").as_string();
        EXPECT_NE(steps.find("Sayfanın adresi: " + origin()), std::string::npos) << steps;
    }

    const MachinePolicy policy(tree_);
    const auto applied = policy.run("--apply-browser-policies");
    ASSERT_EQ(applied.status.code, 0) << applied.out << applied.err;
    EXPECT_NE(applied.out.find("[İLKE] Chromium: yerel ağ erişimi izni yazıldı (1 kaynak): "
                               "/etc/chromium/policies/managed/halden-imza-araci.json\n"),
              std::string::npos)
        << applied.out;

    const auto allowed = browser();
    allowed->navigate(origin() + "/");
    ASSERT_EQ(allowed->wait_for("document.querySelectorAll('#log .received').length > 0"), true)
        << state_of(*allowed, "connection") << " " << state_of(*allowed, "diagnosis");
    EXPECT_EQ(state_of(*allowed, "connection"), "open");
    EXPECT_EQ(state_of(*allowed, "diagnosis"), "none");
    EXPECT_EQ(
        allowed->wait_for(
            "document.getElementById('local-network-permission').dataset.state === 'granted'"),
        true);
}

// Allowed, but nobody answers: the page sends the user to start the agent, not to the browser.
TEST_F(LocalNetworkAccessTest, AnAgentThatIsNotRunningIsToldApartFromABlockedPage) {
    agent_.reset();
    const MachinePolicy policy(tree_);
    const auto applied = policy.run("--apply-browser-policies");
    ASSERT_EQ(applied.status.code, 0) << applied.out << applied.err;

    const auto page = browser();
    page->navigate(origin() + "/");
    ASSERT_EQ(page->wait_for("document.getElementById('diagnosis').dataset.state !== 'none'"),
              true);
    EXPECT_EQ(state_of(*page, "diagnosis"), "agent-unreachable");
    EXPECT_EQ(state_of(*page, "local-network-permission"), "granted");
    EXPECT_EQ(page->evaluate("document.getElementById('diagnosis-title').textContent"),
              "İmza aracına ulaşılamadı: araç çalışmıyor, güvenlik sertifikası bu tarayıcıda "
              "tanınmıyor ya da araç bu sayfaya izin vermedi.");
}

}  // namespace
