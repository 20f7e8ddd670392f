/*
 * Starts the installed program with its apply and remove options and compares exit code, both
 * output streams and the resulting files with exact expectations. The fixture pairs an install
 * tree, which holds the program and the list of approved origins, with a private /etc; a test
 * fills both, calls run(), then inspects the outcome through etc_->at(). Together the tests pin
 * three exit codes: 0 when the run succeeds, 2 when one browser failed while the others were still
 * handled, and 1 when the caller is not root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install_tree.hpp"
#include "private_etc.hpp"
#include "run_program.hpp"
#include "temp_folder.hpp"

// The administration runs that write the system's browser policies, run as root against a private
// /etc: the machine's own policy folders are hidden and nothing reaches the real ones.
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// These are the paths as the program sees and prints them. The test process itself must go through
// etc_->at() or etc_->holds(), or it would look at the machine's real /etc.
const fs::path kChromium = "/etc/chromium/policies/managed/halden-imza-araci.json";
const fs::path kChrome = "/etc/opt/chrome/policies/managed/halden-imza-araci.json";
const fs::path kBrave = "/etc/brave/policies/managed/halden-imza-araci.json";
const fs::path kEdge = "/etc/opt/edge/policies/managed/halden-imza-araci.json";
const fs::path kFirefox = "/etc/firefox/policies/policies.json";

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
// regular file compares as plain 0644. A failed stat gives 0, which matches none of the modes
// expected here.
mode_t mode_of(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Parsing and serializing again drops whitespace, so two texts that differ only in layout compare
// equal. Key order is kept and still counts, and invalid JSON throws.
std::string canonical(const std::string& json_text) {
    return boost::json::serialize(boost::json::parse(json_text));
}

// Names in a folder that are not `expected`: a temporary file left behind, say.
std::vector<std::string> other_names(const fs::path& folder,
                                     const std::vector<std::string>& expected) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Works in one direction only: an expected name that is absent is not reported. That lets
        // Chrome's folder, which has no kurum.json, share one list with Chromium's and Brave's.
        if (std::ranges::find(expected, name) == expected.end()) {
            others.push_back(name);
        }
    }
    return others;
}

class BrowserPoliciesTest : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            // A skip in SetUp also keeps the test body from running, so no test reaches etc_ while
            // it is empty.
            GTEST_SKIP() << "the browser policies are written as root";
        }
        // The one name "opt" covers both Chrome and Edge, whose policies lie under /etc/opt.
        etc_.emplace(std::vector<std::string>{"chromium", "opt", "brave", "vivaldi", "firefox",
                                              "firefox-esr"});
    }

    // A file the administrator (or an earlier run) left under /etc.
    void put(const fs::path& inside, const std::string& content, mode_t mode = 0644) const {
        fs::create_directories(etc_->at(inside).parent_path());
        // The chmod after the write sets the mode outright, so the process's umask has no say in
        // it.
        test_support::write_file(etc_->at(inside), content);
        ::chmod(etc_->at(inside).c_str(), mode);
    }
    void approve(const std::string& origins) const {
        test_support::write_file(tree_.app() / "allowed_origins", origins);
    }
    // Every call is a new process, so what one run leaves for the next is only what lies in the
    // two folder trees.
    [[nodiscard]] test_support::ProgramRun run(const std::string& option) const {
        return etc_->run(tree_.binary(), {option}, tree_.environment());
    }

    test_support::InstallTree tree_{TARNWELL_BINARY};
    // Filled in SetUp only after the root check, and dereferenced everywhere without a test.
    std::optional<test_support::PrivateEtc> etc_;
};

TEST_F(BrowserPoliciesTest, ApplyWritesEachBrowsersFileAndRemoveTakesOutOnlyOurs) {
    // Five lines yield two origins: the # line is skipped, the spaces around localhost are
    // trimmed, the upper-case line becomes a duplicate of the second, and plain http is left out
    // for a host other than localhost. The policy keeps the order of the list.
    approve(
        "# Kurumun onayladığı sayfalar\n"
        "https://imza.kurum.example\n"
        "  http://localhost:8000  \n"
        "HTTPS://IMZA.kurum.example\n"
        "http://kurum.example\n");
    // Besides being a file that must survive, this creates the managed folder. Brave is written
    // only because its folder exists; Chrome gets its folders made, while Edge and Vivaldi without
    // one are skipped.
    put("/etc/chromium/policies/managed/kurum.json",
        R"({"HomepageLocation": "https://kurum.example"})");
    put("/etc/brave/policies/managed/kurum.json", R"({"BraveRewardsDisabled": true})");
    const std::string administrators_firefox =
        R"({"policies": {"DisableTelemetry": true, "Certificates": {"Install": ["kurum-ca.pem"]}}})";
    put(kFirefox, administrators_firefox, 0640);
    // Owner 1 and mode 0640 differ from root and 0644, so a rewrite that simply made a new file
    // would show up in the checks below.
    ASSERT_EQ(::chown(etc_->at(kFirefox).c_str(), 1, 1), 0);

    const auto applied = run("--apply-browser-policies");
    EXPECT_EQ(applied.status.code, 0) << applied.err;
    EXPECT_EQ(applied.out,
              "[İLKE] Chromium: yerel ağ erişimi izni yazıldı (2 kaynak): "
              "/etc/chromium/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Google Chrome: yerel ağ erişimi izni yazıldı (2 kaynak): "
              "/etc/opt/chrome/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Brave: yerel ağ erişimi izni yazıldı (2 kaynak): "
              "/etc/brave/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Microsoft Edge: ilke klasörü yok, atlandı: /etc/opt/edge/policies/managed\n"
              "[İLKE] Vivaldi: ilke klasörü yok, atlandı: /etc/vivaldi/policies/managed\n"
              "[İLKE] Firefox: yerel sertifika yetkilisi girdisi eklendi: "
              "/etc/firefox/policies/policies.json\n");
    EXPECT_EQ(applied.err, "");
    const std::string policy = R"({
  "LocalNetworkAccessAllowedForUrls": [
    "https://imza.kurum.example",
    "http://localhost:8000"
  ]
}
)";
    for (const auto& file : {kChromium, kChrome, kBrave}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(etc_->holds(file));
        EXPECT_EQ(read_file(etc_->at(file)), policy);
        // Browsers read policies as the user who runs them.
        EXPECT_EQ(mode_of(etc_->at(file)), 0644);
        // kurum.json is allowed beside our file; anything else, such as a leftover temporary file,
        // fails the comparison with the empty list.
        EXPECT_EQ(
            other_names(etc_->at(file).parent_path(), {"halden-imza-araci.json", "kurum.json"}),
            std::vector<std::string>{});
    }
    // The program made these three levels itself. Each needs to be passable for ordinary users, or
    // the 0644 file inside would be out of their reach.
    for (const auto& folder :
         {"/etc/opt/chrome", "/etc/opt/chrome/policies", "/etc/opt/chrome/policies/managed"}) {
        EXPECT_EQ(mode_of(etc_->at(folder)), 0755) << folder;
    }
    EXPECT_FALSE(fs::exists(etc_->at(kEdge).parent_path()));
    // Our entry is appended after the administrator's certificate, and the unrelated
    // DisableTelemetry key stays in place.
    EXPECT_EQ(read_file(etc_->at(kFirefox)), R"({
  "policies": {
    "DisableTelemetry": true,
    "Certificates": {
      "Install": [
        "kurum-ca.pem",
        "halden-imza-araci-yerel-ca.pem"
      ]
    }
  }
}
)");
    EXPECT_EQ(mode_of(etc_->at(kFirefox)), 0640);
    struct stat firefox {};
    ASSERT_EQ(::stat(etc_->at(kFirefox).c_str(), &firefox), 0);
    EXPECT_EQ(firefox.st_uid, 1u);
    EXPECT_EQ(firefox.st_gid, 1u);

    // Again, as on a package upgrade: Firefox's list gets no second entry.
    const auto again = run("--apply-browser-policies");
    EXPECT_EQ(again.status.code, 0) << again.err;
    EXPECT_NE(again.out.find("[İLKE] Firefox: yerel sertifika yetkilisi girdisi zaten var: "
                             "/etc/firefox/policies/policies.json\n"),
              std::string::npos)
        << again.out;
    // The first and last position of the name agree only if it does not occur twice.
    EXPECT_EQ(read_file(etc_->at(kFirefox)).find("halden-imza-araci-yerel-ca.pem"),
              read_file(etc_->at(kFirefox)).rfind("halden-imza-araci-yerel-ca.pem"));

    const auto removed = run("--remove-browser-policies");
    EXPECT_EQ(removed.status.code, 0) << removed.err;
    // A file that was not there is reported but is no failure: Edge and Vivaldi say so and the
    // exit code is still 0.
    EXPECT_EQ(removed.out,
              "[İLKE] Chromium: ilke dosyası kaldırıldı: "
              "/etc/chromium/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Google Chrome: ilke dosyası kaldırıldı: "
              "/etc/opt/chrome/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Brave: ilke dosyası kaldırıldı: "
              "/etc/brave/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Microsoft Edge: ilke dosyası yoktu: "
              "/etc/opt/edge/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Vivaldi: ilke dosyası yoktu: "
              "/etc/vivaldi/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Firefox: yerel sertifika yetkilisi girdisi çıkarıldı: "
              "/etc/firefox/policies/policies.json\n");
    for (const auto& file : {kChromium, kChrome, kBrave}) {
        EXPECT_FALSE(etc_->holds(file)) << file;
    }
    EXPECT_TRUE(etc_->holds("/etc/chromium/policies/managed/kurum.json"));
    EXPECT_TRUE(etc_->holds("/etc/brave/policies/managed/kurum.json"));
    // Compared in canonical form because the program writes indented JSON, while the
    // administrator's text was a single line. Only the content has to come back.
    EXPECT_EQ(canonical(read_file(etc_->at(kFirefox))), canonical(administrators_firefox));
}

TEST_F(BrowserPoliciesTest, WithoutApprovedOriginsOurFilesGoAndABrokenFirefoxFileIsLeftAlone) {
    // An earlier run's policy for an origin that is no longer approved. This test never calls
    // approve(), so applying has to withdraw the file instead of leaving the old permission in
    // force.
    put(kChromium, R"({"LocalNetworkAccessAllowedForUrls": ["https://eski.kurum.example"]})");
    put("/etc/chromium/policies/managed/kurum.json",
        R"({"HomepageLocation": "https://kurum.example"})");
    // The comma before the closing brace makes this invalid JSON.
    const std::string broken = "{\"policies\": {\"DisableTelemetry\": true,}}\n";
    put(kFirefox, broken);

    const auto applied = run("--apply-browser-policies");
    // Firefox's failure sets the code, yet the five other browsers have been dealt with and appear
    // on standard output.
    EXPECT_EQ(applied.status.code, 2);
    EXPECT_EQ(applied.out,
              "[İLKE] Chromium: onaylı kaynak yok; ilke dosyası kaldırıldı: "
              "/etc/chromium/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Google Chrome: onaylı kaynak yok; ilke dosyası yoktu: "
              "/etc/opt/chrome/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Brave: ilke klasörü yok, atlandı: /etc/brave/policies/managed\n"
              "[İLKE] Microsoft Edge: ilke klasörü yok, atlandı: /etc/opt/edge/policies/managed\n"
              "[İLKE] Vivaldi: ilke klasörü yok, atlandı: /etc/vivaldi/policies/managed\n");
    EXPECT_EQ(applied.err,
              "[İLKE][HATA] Firefox: /etc/firefox/policies/policies.json geçerli bir JSON dosyası "
              "değil; dosyaya dokunulmadı. Dosyayı düzeltip komutu yeniden çalıştırın.\n");
    EXPECT_FALSE(etc_->holds(kChromium));
    EXPECT_TRUE(etc_->holds("/etc/chromium/policies/managed/kurum.json"));
    // Nothing to write: no folders are made for it.
    EXPECT_FALSE(fs::exists(etc_->at("/etc/opt/chrome")));
    // Compared byte for byte, since canonical() would throw on this text.
    EXPECT_EQ(read_file(etc_->at(kFirefox)), broken);
}

TEST_F(BrowserPoliciesTest, AFolderThatCannotBeMadeFailsOnlyItsOwnBrowser) {
    approve("https://imza.kurum.example\n");
    // A regular file where a folder is needed: making anything below it fails with ENOTDIR, the
    // error 20 in the expected message.
    put("/etc/opt/chrome", "not a folder\n");

    const auto applied = run("--apply-browser-policies");
    EXPECT_EQ(applied.status.code, 2);
    EXPECT_EQ(
        applied.err,
        "[İLKE][HATA] Google Chrome: klasör oluşturulamadı: /etc/opt/chrome/policies/managed: "
        "Yol bir dizin değil (os error 20)\n");
    // Chrome is second in the order, so the lines for Brave through Firefox show that the run went
    // on after the error.
    EXPECT_EQ(applied.out,
              "[İLKE] Chromium: yerel ağ erişimi izni yazıldı (1 kaynak): "
              "/etc/chromium/policies/managed/halden-imza-araci.json\n"
              "[İLKE] Brave: ilke klasörü yok, atlandı: /etc/brave/policies/managed\n"
              "[İLKE] Microsoft Edge: ilke klasörü yok, atlandı: /etc/opt/edge/policies/managed\n"
              "[İLKE] Vivaldi: ilke klasörü yok, atlandı: /etc/vivaldi/policies/managed\n"
              "[İLKE] Firefox: yerel sertifika yetkilisi girdisi eklendi: "
              "/etc/firefox/policies/policies.json\n");
    EXPECT_TRUE(etc_->holds(kChromium));
    EXPECT_TRUE(etc_->holds(kFirefox));
}

// The refusal must reach the administrator's terminal: the log file has taken over standard error.
TEST(BrowserPolicies, OnlyRootMayChangeThem) {
    // Uses no fixture, since that one skips without root and this refusal must be seen as an
    // ordinary user.
    const test_support::InstallTree tree(TARNWELL_BINARY);
    // With an approved origin present, an empty list cannot be the reason why nothing is applied.
    test_support::write_file(tree.app() / "allowed_origins", "https://imza.kurum.example\n");
    std::vector<std::string> runner;
    if (::geteuid() == 0) {
        // As nobody, who must reach the program and a folder for its log.
        fs::permissions(tree.root(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(tree.temp(), fs::perms::all | fs::perms::sticky_bit);
        // Root's supplementary groups are dropped along with the ids, and "--" ends setpriv's own
        // options so that the program's option is passed on. An empty runner means the test is
        // already unprivileged and starts the program directly.
        runner = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    for (const std::string option : {"--apply-browser-policies", "--remove-browser-policies"}) {
        std::vector<std::string> arguments = runner;
        arguments.push_back(tree.binary().string());
        arguments.push_back(option);
        const auto run = runner.empty() ? tree.run({option})
                                        : test_support::run_program("/usr/bin/setpriv", arguments,
                                                                    tree.environment());
        // Code 1 sets the refusal apart from the 2 of a partly failed run, and the empty standard
        // output shows that no browser was reported on.
        EXPECT_EQ(run.status.code, 1) << option;
        EXPECT_EQ(run.out, "") << option;
        EXPECT_EQ(run.err,
                  "[İLKE][HATA] Tarayıcı ilkelerini yalnızca root değiştirebilir; komutu "
                  "sudo ile çalıştırın: sudo " +
                      tree.binary().string() + " " + option + "\n");
    }
}

}  // namespace
