#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/brand.hpp"
#include "common/unique_fd.hpp"
#include "corvane/local_identity.hpp"
#include "page_client.hpp"
#include "product_port.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "system_user.hpp"
#include "temp_folder.hpp"
#include "virtual_display.hpp"

// The Debian package on this machine as an administrator and a desktop user meet it: what dpkg
// installs, the installed agent serving its user, a reinstall, and what removal takes back. The
// real package is installed and removed, so this runs as root and alone.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPackage = "halden-imza-araci";
const fs::path kApp = "/opt/halden-imza-araci";
const fs::path kAutostart = ".config/autostart/HaldenImzaAraci.desktop";

test_support::ProgramRun run_tool(const std::string& tool, const std::vector<std::string>& arguments) {
    return test_support::run_program(test_support::find_tool(tool), arguments,
                                     test_support::environment_with({}), "", 120s);
}

// A field of the package's dpkg record ("db:Status-Status" is "installed", "config-files", …);
// none when dpkg knows no such package.
std::optional<std::string> package_field(const std::string& field) {
    const auto query = run_tool("dpkg-query", {"--show", "--showformat=${" + field + "}", kPackage});
    return query.status.code == 0 ? std::optional(query.out) : std::nullopt;
}

// "folder 755 root", "file 644 root", … or "missing".
std::string describe(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "missing";
    }
    const std::string kind = S_ISDIR(info.st_mode) ? "folder" : S_ISREG(info.st_mode) ? "file" : "other";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", info.st_mode & 07777);
    return kind + " " + mode + (info.st_uid == 0 && info.st_gid == 0 ? " root" : " not root");
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The handshake of a client that trusts no server but one certified by `ca_pem`.
test_support::PageHandshake trusting(const std::string& ca_pem) {
    test_support::PageHandshake handshake;
    handshake.trusted_ca_pem = ca_pem;
    return handshake;
}

// The first message of the signing service to a page that checks the server against `ca_pem`,
// once the port answers.
std::string greeting(const std::string& ca_pem) {
    const auto page = test_support::page_once_listening(3857, trusting(ca_pem), 30s);
    if (!page) {
        throw std::runtime_error("no greeting: " + test_support::refused_handshake(3857, trusting(ca_pem))
                                                       .value_or(test_support::HandshakeOutcome{})
                                                       .error);
    }
    return page->receive();
}

// Why a page that trusts `ca_pem` cannot connect; empty when it can.
std::string refusal(const std::string& ca_pem) {
    return test_support::refused_handshake(3857, trusting(ca_pem)).value_or(test_support::HandshakeOutcome{}).error;
}

// Whether something listens on the product's port already (an agent left running by whoever did
// not take the port lock would serve in place of the installed one).
bool port_taken() {
    const common::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3857);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A start-at-logon entry that runs `program` in `user`'s home, in folders that belong to `owner`.
void write_start_at_logon(const test_support::SystemUser& user, const fs::path& program, uid_t owner) {
    const fs::path entry = user.home() / kAutostart;
    fs::create_directories(entry.parent_path());
    test_support::write_file(entry, "[Desktop Entry]\nType=Application\nName=Halden İmza Aracı\nExec=\"" +
                                        program.string() + "\"\n");
    for (const fs::path& path : {entry.parent_path().parent_path(), entry.parent_path(), entry}) {
        ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : user.gid()), 0) << path;
    }
}

class PackageTest : public testing::Test {
  protected:
    void SetUp() override {
#if SANITIZER_BUILD
        GTEST_SKIP() << "the package holds the normal build's program; the normal build tests it";
#endif
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installs and removes a Debian package: needs root";
        }
        lock_.emplace();
        ASSERT_EQ(package_field("db:Status-Status"), std::nullopt)
            << kPackage << " is on this machine already (dpkg -s " << kPackage
            << "); this test installs and removes it, so it leaves that installation alone";
        ASSERT_FALSE(fs::exists(kApp)) << kApp << " exists without the package";
        if (fs::exists("/etc/firefox/policies/policies.json")) {
            policies_before_ = test_support::read_file("/etc/firefox/policies/policies.json");
        }
        owns_package_ = true;
    }

    void TearDown() override {
        if (owns_package_ && package_field("db:Status-Status")) {
            run_tool("dpkg", {"--purge", kPackage});
        }
    }

    static void install() {
        const auto run = run_tool("dpkg", {"--install", PACKAGE_FILE});
        ASSERT_EQ(run.status, common::ExitStatus{}) << run.out << run.err;
    }

    std::optional<test_support::ProductPortLock> lock_;
    bool owns_package_ = false;
    std::optional<std::string> policies_before_;  // Firefox's system policies before the test
};

TEST_F(PackageTest, InstallsTheProgramAndAnEmptyModuleFolderButNoKeyForTheMachine) {
    ASSERT_NO_FATAL_FAILURE(install());
    EXPECT_EQ(package_field("db:Status-Status"), "installed");
    EXPECT_EQ(package_field("Version"), std::string(common::APP_VERSION));
    const std::string depends = package_field("Depends").value_or("");
    for (const std::string needed : {"pcscd", "libpcsclite1", "libnss3-tools", "libssl3", "xdg-utils"}) {
        EXPECT_NE((", " + depends + ",").find(", " + needed), std::string::npos) << needed << " in " << depends;
    }
    EXPECT_EQ(package_field("Recommends"), "systemd-coredump");

    const std::vector<std::pair<fs::path, std::string>> files = {
        {kApp, "folder 755 root"},
        {kApp / "tarnwell", "file 755 root"},
        {kApp / "halden-imza-araci", "file 755 root"},
        {kApp / "lib", "folder 755 root"},
        {"/usr/share/applications/halden-imza-araci.desktop", "file 644 root"},
        {"/usr/share/icons/hicolor/scalable/apps/halden-imza-araci.svg", "file 644 root"},
    };
    for (const auto& [path, expected] : files) {
        EXPECT_EQ(describe(path), expected) << path;
    }
    // (app_trace.log: the log of the browser policy step postinst ran as root.)
    EXPECT_EQ(names_in(kApp), (std::vector<std::string>{"app_trace.log", "halden-imza-araci", "lib", "tarnwell"}))
        << "each user's agent makes its own TLS identity: no certificate, key or script for the machine";
    EXPECT_EQ(names_in(kApp / "lib"), std::vector<std::string>{});
    EXPECT_EQ(test_support::read_file("/usr/share/icons/hicolor/scalable/apps/halden-imza-araci.svg"),
              test_support::read_file(BRAND_ICON_SVG));

    const std::string entry = test_support::read_file("/usr/share/applications/halden-imza-araci.desktop");
    for (const std::string line : {"Name=Halden İmza Aracı\n", "Exec=/opt/halden-imza-araci/halden-imza-araci\n",
                                   "Icon=halden-imza-araci\n", "Type=Application\n"}) {
        EXPECT_NE(entry.find("\n" + line), std::string::npos) << line << "in\n" << entry;
    }
}

// Earlier versions issued one certificate for the machine (key readable by every local user) and
// put its authority into each user's ~/.pki/nssdb. An upgrade takes both away.
TEST_F(PackageTest, AnUpgradeFromTheMachineWideCertificateTakesItsKeyAndItsAuthorityAway) {
    ASSERT_NO_FATAL_FAILURE(install());
    const fs::path old = kApp / "certs";
    ASSERT_TRUE(corvane::ensure_local_identity(old, std::chrono::system_clock::now()));
    fs::permissions(old / "localhost.key", fs::perms(0644));
    fs::permissions(old, fs::perms(0755));

    // One user whose browsers trust that authority, one whose database holds another certificate
    // under the same name (not ours to take).
    const test_support::SystemUser trusting_user;
    const test_support::SystemUser other_user;
    const test_support::TempFolder elsewhere;
    ASSERT_TRUE(corvane::ensure_local_identity(elsewhere.path() / "own", std::chrono::system_clock::now()));
    const auto database_with = [](const test_support::SystemUser& user, const fs::path& authority) {
        const fs::path database = user.home() / ".pki/nssdb";
        fs::create_directories(database);
        ASSERT_EQ(run_tool("certutil", {"-N", "-d", "sql:" + database.string(), "--empty-password"}).status.code, 0);
        const auto added = run_tool("certutil", {"-A", "-d", "sql:" + database.string(), "-n",
                                                 "Halden Imza Araci yerel CA", "-t", "C,,", "-i", authority.string()});
        ASSERT_EQ(added.status.code, 0) << added.err;
        ASSERT_EQ(run_tool("chown", {"-R", user.name() + ":", (user.home() / ".pki").string()}).status.code, 0);
    };
    ASSERT_NO_FATAL_FAILURE(database_with(trusting_user, old / "ca.pem"));
    ASSERT_NO_FATAL_FAILURE(database_with(other_user, elsewhere.path() / "own/ca.pem"));

    ASSERT_NO_FATAL_FAILURE(install());  // dpkg runs postinst as for an upgrade: "configure <old version>"
    EXPECT_EQ(describe(old), "missing");
    const auto stored = [](const test_support::SystemUser& user) {
        return run_tool("certutil", {"-L", "-d", "sql:" + (user.home() / ".pki/nssdb").string(), "-n",
                                     "Halden Imza Araci yerel CA"});
    };
    EXPECT_NE(stored(trusting_user).status.code, 0) << "the machine's old authority is still trusted";
    EXPECT_EQ(stored(other_user).status.code, 0) << "a certificate that was not the machine's was taken";
}

TEST_F(PackageTest, TheInstalledAgentServesItsUserAndRemovalTakesBackWhatItsFirstRunSetUp) {
    ASSERT_NO_FATAL_FAILURE(install());
    // Users who are not served here, made first so that removal meets them first: one whose start
    // at logon runs another installation of the agent (not this package's to remove), one whose
    // entry runs this one but sits in folders the user may not change (the program's removal
    // fails there, which must not stop the package's).
    const test_support::SystemUser elsewhere;
    const test_support::SystemUser stuck;
    const test_support::SystemUser user;
    ASSERT_NO_FATAL_FAILURE(write_start_at_logon(elsewhere, "/home/elsewhere/Halden/tarnwell", elsewhere.uid()));
    ASSERT_NO_FATAL_FAILURE(write_start_at_logon(stuck, kApp / "tarnwell", 0));

    // Firefox's system policy names each user's authority file; removal leaves the file as it was.
    const fs::path firefox_policies = "/etc/firefox/policies/policies.json";
    EXPECT_NE(test_support::read_file(firefox_policies).find("\"halden-imza-araci-yerel-ca.pem\""), std::string::npos)
        << test_support::read_file(firefox_policies);

    ASSERT_FALSE(port_taken()) << "127.0.0.1:3857 is taken by a program that does not hold the port lock";
    // Started the way the desktop entry starts it; an X server without an authority file lets
    // every local user in.
    const test_support::VirtualDisplay display;
    auto agent = user.start(kApp / "halden-imza-araci", {}, user.environment({{"DISPLAY", display.name()}}));
    const auto agent_log = [&user] {
        return test_support::read_file(user.home() / ".local/share/Halden Imza Araci/logs/app_trace.log");
    };
    // The agent made the user's own identity before it listened; the page trusts its authority.
    const fs::path identity = user.home() / ".local/share/Halden Imza Araci/certs";
    std::string first;
    try {
        first = user.run_as([&identity] {
            for (int attempt = 0; attempt < 300 && !fs::exists(identity / "ca.pem"); ++attempt) {
                std::this_thread::sleep_for(100ms);
            }
            return greeting(test_support::read_file(identity / "ca.pem"));
        }, 60s);
    } catch (const std::exception& failure) {
        FAIL() << failure.what() << "\nThe agent's log:\n" << agent_log();
    }
    const std::string ca = test_support::read_file(identity / "ca.pem");
    EXPECT_EQ(first, R"({"info":"Bağlandı"})");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(agent.pid()) + "/exe"), kApp / "tarnwell");

    // The key is the user's alone; another local user's browser, trusting only that user's own
    // authority, refuses this agent.
    const test_support::SystemUser neighbour;
    EXPECT_EQ(describe(identity), "folder 700 not root");
    EXPECT_EQ(describe(identity / "localhost.key"), "file 600 not root");
    const auto peek = neighbour.run_as(
        [&identity] { return std::string(::access((identity / "localhost.key").c_str(), R_OK) == 0 ? "read" : "refused"); },
        10s);
    EXPECT_EQ(peek, "refused");
    const test_support::TempFolder neighbours_own;
    ASSERT_TRUE(corvane::ensure_local_identity(neighbours_own.path() / "certs", std::chrono::system_clock::now()));
    const std::string other_ca = test_support::read_file(neighbours_own.path() / "certs/ca.pem");
    // (The neighbour's own connections end before TLS: the agent serves its user only.)
    EXPECT_NE(user.run_as([&other_ca] { return refusal(other_ca); }, 30s).find("certificate verify failed"),
              std::string::npos);

    // The agent made the user's browsers trust that authority (no ~/.pki here: Chromium's current
    // folder), and left the file Firefox's system policy names.
    const auto trusted = run_tool("certutil", {"-L", "-d", "sql:" + (user.home() / ".local/share/pki/nssdb").string(),
                                               "-n", "Halden Imza Araci yerel CA", "-a"});
    EXPECT_EQ(trusted.status, common::ExitStatus{}) << trusted.out << trusted.err;
    EXPECT_FALSE(fs::exists(user.home() / ".pki"));
    EXPECT_EQ(test_support::read_file(user.home() / ".mozilla/certificates/halden-imza-araci-yerel-ca.pem"), ca);

    // The first run set up start at logon; the window is up once it is done with its start.
    EXPECT_NO_THROW(test_support::xdotool(display, {"search", "--sync", "--onlyvisible", "--name", "^Halden"}));
    EXPECT_NE(test_support::read_file(user.home() / kAutostart).find("\nExec=\"/opt/halden-imza-araci/tarnwell\"\n"),
              std::string::npos);

    ::kill(agent.pid(), SIGTERM);
    const auto ended = agent.wait_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(ended) << "the agent did not end on SIGTERM";
    EXPECT_EQ(*ended, common::ExitStatus{});
    // A second user who ran the agent once and switched start at logon off since (the entry gone)
    // still has an identity and browsers that trust it.
    const test_support::SystemUser former;
    {
        auto once = former.start(kApp / "halden-imza-araci", {}, former.environment({{"DISPLAY", display.name()}}));
        const fs::path their_identity = former.home() / ".local/share/Halden Imza Araci/certs/ca.pem";
        for (int attempt = 0; attempt < 300 && !fs::exists(former.home() / ".local/share/pki/nssdb/cert9.db"); ++attempt) {
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(1s);
        ::kill(once.pid(), SIGTERM);
        ASSERT_TRUE(once.wait_until(std::chrono::steady_clock::now() + 10s));
        ASSERT_TRUE(fs::exists(their_identity));
        fs::remove(former.home() / kAutostart);
    }
    const auto trusts = [](const test_support::SystemUser& someone) {
        return run_tool("certutil", {"-L", "-d", "sql:" + (someone.home() / ".local/share/pki/nssdb").string(), "-n",
                                     "Halden Imza Araci yerel CA"})
                   .status.code == 0;
    };
    ASSERT_TRUE(trusts(former));

    const auto removed = run_tool("dpkg", {"--remove", kPackage});
    ASSERT_EQ(removed.status, common::ExitStatus{}) << removed.out << removed.err;
    EXPECT_EQ(fs::exists(firefox_policies) ? std::optional(test_support::read_file(firefox_policies)) : std::nullopt,
              policies_before_);
    EXPECT_EQ(package_field("db:Status-Status"), std::nullopt);
    EXPECT_EQ(describe(kApp), "missing");
    EXPECT_EQ(describe("/usr/share/applications/halden-imza-araci.desktop"), "missing");
    EXPECT_EQ(describe(user.home() / kAutostart), "missing");
    // Every user's authority left their browsers, and their identities are gone.
    for (const auto* someone : {&user, &former}) {
        EXPECT_FALSE(trusts(*someone)) << someone->name();
        EXPECT_EQ(describe(someone->home() / ".local/share/Halden Imza Araci/certs"), "missing") << someone->name();
        EXPECT_EQ(describe(someone->home() / ".mozilla/certificates/halden-imza-araci-yerel-ca.pem"), "missing");
    }
    EXPECT_NE(removed.err.find(stuck.name() + " kullanıcısının otomatik başlatma girişi kaldırılamadı"),
              std::string::npos)
        << removed.err;
    EXPECT_TRUE(fs::exists(elsewhere.home() / kAutostart));
    EXPECT_TRUE(fs::exists(stuck.home() / kAutostart));
}

}  // namespace
