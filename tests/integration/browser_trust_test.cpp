// The user's browser stores, real NSS databases changed by the real certutil: which stores are
// found in a home, that each gets the user's authority once and keeps no earlier one of ours, that
// a store that cannot be changed is skipped with a line while the others are done, and that
// uninstalling takes the authority out again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "corvane/local_identity.hpp"
#include "log_capture.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"
#include "trust/browser_stores.hpp"
#include "trust/browser_trust.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used two ways: as certutil's `-n` argument, where it must match the stored nickname in full, and
// as text searched for in a listing. If the trust step filed its certificate under another name,
// both lookups would come back empty.
const std::string kNickname = "Halden Imza Araci yerel CA";

// Hands back the whole run instead of asserting on it, because the callers differ: preparing a
// database needs exit code 0, while the two lookups below read only the output and take an absent
// entry as a normal answer.
test_support::ProgramRun certutil(const std::vector<std::string>& arguments) {
    return test_support::run_program(test_support::find_tool("certutil"), arguments, test_support::environment_with({}));
}

// Creates a database that later certutil calls can change without a password. The ASSERT leaves
// this helper alone, not the calling test, so after a failure the test runs on and fails further
// down as well.
void make_database(const fs::path& folder) {
    fs::create_directories(folder);
    const auto made = certutil({"-N", "-d", "sql:" + folder.string(), "--empty-password"});
    ASSERT_EQ(made.status.code, 0) << made.err;
}

// The certificates under our nickname, as PEM, and their trust flags.
std::string stored_authority(const fs::path& folder) {
    // The exit status is not looked at, since an absent nickname is a result the uninstall test
    // expects, seen as an empty string. The text is compared whole with `ca.pem`, so a second
    // certificate under the nickname would show up as a difference.
    std::string text = certutil({"-L", "-d", "sql:" + folder.string(), "-n", kNickname, "-a"}).out;
    std::erase(text, '\r');  // certutil ends its PEM lines with CR LF
    return text;
}
// Reads the flags from the plain listing, where a row holds the nickname, padding and the flags.
// An empty result means the nickname was not listed, which also covers a database certutil could
// not open.
std::string trust_flags(const fs::path& folder) {
    const auto listing = certutil({"-L", "-d", "sql:" + folder.string()}).out;
    const auto at = listing.find(kNickname);
    if (at == std::string::npos) {
        return "";
    }
    // Cuts the rest of the row after the nickname. With the 26-character name found at 100 and the
    // line ending at 160, the length is 160 - 100 - 26 = 34 characters.
    const auto line = listing.substr(at + kNickname.size(), listing.find('\n', at) - at - kNickname.size());
    // Trims spaces on both sides: in six spaces followed by `C,,` and more spaces, the first kept
    // index is 6 and the last is 8, so 8 - 6 + 1 = 3 characters remain. The row must hold
    // something other than spaces, or `substr` throws.
    return line.substr(line.find_first_not_of(' '), line.find_last_not_of(' ') - line.find_first_not_of(' ') + 1);
}

// Gives each test a home and an authority of its own inside one temporary folder, so stores
// changed by one test cannot affect the next or the real user's browsers.
class BrowserTrustTest : public testing::Test {
  protected:
    void SetUp() override {
        // Produces the `ca.pem` that `authority()` points to. A fatal failure here keeps
        // googletest from running the test body, which would have nothing to compare stores with.
        ASSERT_TRUE(corvane::ensure_local_identity(identity_, std::chrono::system_clock::now()));
    }
    // Only names the folder; nothing creates it in advance. The first test therefore also covers a
    // home in which no browser has stored anything.
    [[nodiscard]] fs::path home() const { return root_.path() / "home"; }
    [[nodiscard]] fs::path authority() const { return identity_ / "ca.pem"; }
    [[nodiscard]] std::string authority_text() const { return test_support::read_file(authority()); }

    // Runs the trust step; its log events of the trust target.
    std::vector<std::string> trust(std::vector<std::string>* notices = nullptr) {
        // Has to exist before the trust step runs, because the events are taken from what is
        // written to stderr while it is alive.
        test_support::StderrCapture capture;
        auto report = tarnwell::trust::trust_local_authority(home(), authority(), authority_text());
        if (notices != nullptr) {
            *notices = report.notices;
        }
        return test_support::target_events(capture.text(), "Tarnwell::trust");
    }

    // Checks content and flags separately, since a certificate can be stored without being
    // trusted. In `C,,` the first field marks a CA trusted to issue server certificates; the
    // fields for mail and code signing stay empty.
    void expect_trusted(const fs::path& folder) {
        EXPECT_EQ(stored_authority(folder), authority_text()) << folder;
        EXPECT_EQ(trust_flags(folder), "C,,") << folder;
    }

    // Must stay declared before `identity_`, whose initializer calls `root_.path()`; members are
    // initialized in the order of declaration.
    test_support::TempFolder root_;
    fs::path identity_ = root_.path() / "identity";
};

TEST_F(BrowserTrustTest, ChromiumGetsTheSharedDatabaseAndNeverAnOldStyleFolderOfItsOwn) {
    const auto events = trust();
    const fs::path shared = home() / ".local/share/pki/nssdb";
    expect_trusted(shared);
    EXPECT_FALSE(fs::exists(home() / ".pki")) << "its existence would switch Chromium to an empty database";
    // Comparing `front()` also fixes the order: the Chromium family's store is reported before
    // anything else.
    EXPECT_EQ(events.front(), "INFO [GÜVEN] Chromium ailesi (~/.local/share/pki/nssdb): yerel sertifika otoritesi "
                              "eklendi (~/.local/share/pki/nssdb).");
    // Firefox profiles made later find the authority where the system policy points them.
    EXPECT_EQ(test_support::read_file(home() / ".mozilla/certificates/halden-imza-araci-yerel-ca.pem"),
              authority_text());

    // The next start finds it in place and changes nothing.
    const auto again = trust();
    EXPECT_EQ(again.front(), "INFO [GÜVEN] Chromium ailesi (~/.local/share/pki/nssdb): yerel sertifika otoritesine "
                             "zaten güveniyor (~/.local/share/pki/nssdb).");
}

TEST_F(BrowserTrustTest, AnExistingOldStyleChromiumFolderIsTheOneUsed) {
    // Just the folder, without a database in it. Its existence alone must decide the choice, and
    // the trust step has to create the database there.
    fs::create_directories(home() / ".pki/nssdb");
    trust();
    expect_trusted(home() / ".pki/nssdb");
    EXPECT_FALSE(fs::exists(home() / ".local/share/pki"));
}

TEST_F(BrowserTrustTest, EveryFirefoxProfileOfEveryInstallationIsFound) {
    // Beside the home, not in it, so no search through the home's folders can reach this profile.
    const fs::path outside = root_.path() / "elsewhere/profile";
    const std::vector<fs::path> profiles = {
        home() / ".mozilla/firefox/a1b2.default-esr",
        home() / ".mozilla/firefox/c3d4.work",
        outside,
        home() / "snap/firefox/common/.mozilla/firefox/e5f6.default",
        home() / ".var/app/org.mozilla.firefox/.mozilla/firefox/g7h8.default",
        home() / ".var/app/org.mozilla.firefox/config/mozilla/firefox/i9j0.default",
        home() / ".config/mozilla/firefox/m3n4.default-esr",  // where Firefox 153 puts a new user's
        home() / "snap/chromium/current/.pki/nssdb",
    };
    for (const auto& profile : profiles) {
        make_database(profile);
    }
    // A profile kept outside the Firefox folder is known only from profiles.ini.
    test_support::write_file(home() / ".mozilla/firefox/profiles.ini",
                             "[Profile0]\nName=default-esr\nIsRelative=1\nPath=a1b2.default-esr\n\n"
                             "[Profile1]\nName=outside\nIsRelative=0\nPath=" + outside.string() + "\n");
    // A profile never opened (no database yet) is left to the policy.
    fs::create_directories(home() / ".mozilla/firefox/k1l2.unused");

    const auto stores = tarnwell::trust::browser_stores(home());
    // Eight prepared databases plus the shared one make nine. The first profile is both in the
    // Firefox folder and in `profiles.ini`, so counting it twice would give ten, and the unopened
    // profile must not count. The shared database is listed although `trust()` has not created it
    // yet.
    EXPECT_EQ(stores.size(), profiles.size() + 1) << "the Chromium family's shared database as well";
    trust();
    for (const auto& profile : profiles) {
        expect_trusted(profile);
    }
    EXPECT_FALSE(fs::exists(home() / ".mozilla/firefox/k1l2.unused/cert9.db"));
}

TEST_F(BrowserTrustTest, AnEarlierAuthorityOfOursIsReplacedNotKeptBeside) {
    const fs::path profile = home() / ".mozilla/firefox/a1b2.default-esr";
    make_database(profile);
    // The machine-wide authority of earlier versions lay under the same name.
    const auto earlier = root_.path() / "earlier";
    // A second identity folder yields a different authority. With the same certificate in both
    // places the trust step would have nothing to replace.
    ASSERT_TRUE(corvane::ensure_local_identity(earlier, std::chrono::system_clock::now()));
    const auto added = certutil({"-A", "-d", "sql:" + profile.string(), "-n", kNickname, "-t", "C,,", "-i",
                                 (earlier / "ca.pem").string()});
    ASSERT_EQ(added.status.code, 0) << added.err;

    const auto events = trust();
    expect_trusted(profile);
    // Searched for by its full text, as the Chromium store's event is in the same list and the
    // position of this one is not part of the test.
    EXPECT_NE(std::ranges::find(events, "INFO [GÜVEN] Firefox profili a1b2.default-esr: eski yerel sertifika otoritesi "
                                        "çıkarıldı, yenisi eklendi (~/.mozilla/firefox/a1b2.default-esr)."),
              events.end())
        << testing::PrintToString(events);
}

// A store that cannot be changed, and how it is made so.
struct BadStore {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // Called after `make_database`, so it starts from a working store and either rebuilds or
    // overwrites it.
    void (*spoil)(const fs::path& profile);
};

void password_protected(const fs::path& profile) {
    // The passwordless database has to go first; `-N` is meant to create a new one with the
    // password from the file. That file is deleted afterwards, leaving a store that asks for a
    // password nobody supplies.
    fs::remove_all(profile);
    fs::create_directories(profile);
    test_support::write_file(profile / "password", "gizli\n");
    const auto made = certutil({"-N", "-d", "sql:" + profile.string(), "-f", (profile / "password").string()});
    ASSERT_EQ(made.status.code, 0) << made.err;
    fs::remove(profile / "password");
}
// Keeps the file name, so the profile still looks like an opened one and is tried, but SQLite
// cannot read the content.
void damaged(const fs::path& profile) { test_support::write_file(profile / "cert9.db", "not a database at all"); }

class BadStoreTest : public BrowserTrustTest, public testing::WithParamInterface<BadStore> {};

TEST_P(BadStoreTest, IsSkippedWithALineAndTheOtherStoresAreStillDone) {
    const fs::path bad = home() / ".mozilla/firefox/a1b2.bad";
    const fs::path good = home() / ".mozilla/firefox/c3d4.good";
    make_database(bad);
    make_database(good);
    GetParam().spoil(bad);

    const auto events = trust();
    expect_trusted(home() / ".local/share/pki/nssdb");
    expect_trusted(good);
    EXPECT_EQ(trust_flags(bad), "") << "no half-made entry is left";
    // Matched by its beginning because the reason after the colon differs between the two kinds of
    // bad store.
    const auto skipped = std::ranges::find_if(events, [](const std::string& event) {
        return event.starts_with("WARN [GÜVEN] Firefox profili a1b2.bad: atlandı, veritabanı değiştirilemedi "
                                 "(~/.mozilla/firefox/a1b2.bad): ");
    });
    EXPECT_NE(skipped, events.end()) << testing::PrintToString(events);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadStoreTest,
                         testing::Values(BadStore{"PasswordProtected", password_protected},
                                         BadStore{"Damaged", damaged}),
                         [](const testing::TestParamInfo<BadStore>& store) { return std::string(store.param.name); });

TEST_F(BrowserTrustTest, ALockedDatabaseIsSkippedInsteadOfWaitedForWithoutEnd) {
    const fs::path locked = home() / ".mozilla/firefox/a1b2.locked";
    make_database(locked);
    // Another program holds the database's write lock for longer than the trust step takes.
    auto holder = common::spawn_process(
        {.program = test_support::find_tool("python3"),
         .arguments = {"-c", "import sqlite3, sys, time\n"
                             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "c.execute('BEGIN EXCLUSIVE')\nprint('held', flush=True)\ntime.sleep(60)\n",
                       (locked / "cert9.db").string()},
         .environment = std::nullopt,
         .pipe_stdin = false,
         .pipe_stdout = true});
    // The script takes an exclusive SQLite transaction and then sleeps for 60 seconds.
    // `isolation_level=None` stops Python from managing transactions itself, so the explicit BEGIN
    // is what holds the lock.
    ASSERT_TRUE(holder) << holder.error().full_text();
    char ready[5] = {};
    // Blocks until the script has printed `held`, which it does after taking the lock; without
    // this wait the trust step could get in first. If the script dies early, the read returns 0
    // and the test stops here.
    ASSERT_EQ(::read(holder->stdout_pipe().get(), ready, 4), 4);

    const auto events = trust();
    expect_trusted(home() / ".local/share/pki/nssdb");
    EXPECT_NE(std::ranges::find_if(events, [](const std::string& event) {
                  return event.starts_with("WARN [GÜVEN] Firefox profili a1b2.locked: atlandı");
              }),
              events.end())
        << testing::PrintToString(events);
    // Comes after the checks so that the lock lasts through the whole trust step, and spares the
    // test the rest of the 60 seconds.
    holder->kill_and_wait();
}

TEST_F(BrowserTrustTest, UninstallingTakesTheAuthorityOutOfEveryStore) {
    const fs::path profile = home() / ".mozilla/firefox/a1b2.default-esr";
    make_database(profile);
    trust();
    expect_trusted(profile);
    // Takes the home alone, without the certificate, so the stores and the entry in them have to
    // be found from that.
    tarnwell::trust::forget_local_authority(home());
    for (const auto& store : {profile, home() / ".local/share/pki/nssdb"}) {
        EXPECT_EQ(trust_flags(store), "") << store;
        EXPECT_EQ(stored_authority(store), "") << store;
    }
    EXPECT_FALSE(fs::exists(home() / ".mozilla/certificates/halden-imza-araci-yerel-ca.pem"));
}

}  // namespace
