// The user's own TLS identity, checked from outside with the openssl tool: what a first start
// issues, that a valid identity is kept, and that every kind of unusable one is replaced with the
// reason named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "corvane/local_identity.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

test_support::ProgramRun openssl(const std::vector<std::string>& arguments) {
    return test_support::run_program(test_support::find_tool("openssl"), arguments, test_support::environment_with({}));
}

// Uses lstat, so a link reports its own mode and not its target's. The 07777 mask drops the file
// type bits but keeps setuid, setgid and sticky, so comparing with 0600 also proves those three
// are unset.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class LocalIdentityTest : public testing::Test {
  protected:
    // Nothing in the fixture creates this folder, so a first ensure() also has to make the path,
    // spaces included. Its parent is where take_from_another_identity puts a second identity.
    [[nodiscard]] fs::path folder() const { return root_ / "Halden Imza Araci" / "certs"; }
    [[nodiscard]] fs::path file(const std::string& name) const { return folder() / name; }

    // The tests move time through `now`; the machine's clock is never changed. On an error this
    // records a failure and returns an empty identity, so callers assert replaced_because before
    // they dereference it.
    corvane::LocalIdentity ensure(Clock::time_point now = Clock::now()) {
        auto identity = corvane::ensure_local_identity(folder(), now);
        EXPECT_TRUE(identity.has_value()) << (identity ? "" : identity.error().full_text());
        return identity.value_or(corvane::LocalIdentity{});
    }

    // What a browser checks: the chain to the authority, for a TLS server, for each loopback name.
    void expect_browser_accepts(const std::string& check, const std::string& name) {
        // The openssl tool judges validity by the real clock, not by the `now` given to ensure(),
        // so this suits only identities that are valid today.
        const auto verified = openssl({"verify", "-CAfile", file("ca.pem").string(), "-purpose", "sslserver",
                                       check, name, file("localhost.pem").string()});
        EXPECT_EQ(verified.status.code, 0) << name << ": " << verified.out << verified.err;
    }

    test_support::TempFolder root_;
};

TEST_F(LocalIdentityTest, AFirstStartIssuesAPrivateNameConstrainedIdentityThatBrowsersAccept) {
    const auto identity = ensure();
    ASSERT_TRUE(identity.replaced_because.has_value());
    // On a first start all three files are missing, yet the certificate is the one named. A
    // missing key is named only when the certificate is there, as the "missing key" case shows.
    EXPECT_EQ(*identity.replaced_because, "localhost.pem yok");
    EXPECT_GT(identity.expires, Clock::now() + 365 * 24h);

    EXPECT_EQ(mode_of(folder()), 0700);
    EXPECT_EQ(mode_of(file("localhost.key")), 0600);
    // Nothing else is left in the folder: no temporary file, and no key but the leaf's.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order, so the names are sorted before the
    // comparison.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"ca.pem", "localhost.key", "localhost.pem"}));
    for (const auto& name : {"ca.pem", "localhost.pem"}) {
        // PEM headers of private keys contain these words whether or not an algorithm name comes
        // before them, so one search covers the different key formats.
        EXPECT_EQ(test_support::read_file(file(name)).find("PRIVATE KEY"), std::string::npos) << name;
    }

    expect_browser_accepts("-verify_hostname", "localhost");
    expect_browser_accepts("-verify_ip", "127.0.0.1");
    expect_browser_accepts("-verify_ip", "::1");

    const auto authority = openssl({"x509", "-in", file("ca.pem").string(), "-noout", "-text"}).out;
    // "critical" matters: a verifier that does not understand name constraints must then reject
    // the chain instead of ignoring the limit.
    EXPECT_NE(authority.find("X509v3 Name Constraints: critical"), std::string::npos) << authority;
    // An address constraint is an address and a mask. With every mask bit set, each one permits
    // exactly one address, not a network.
    for (const auto& permitted :
         {"DNS:localhost", "IP:127.0.0.1/255.255.255.255",
          "IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"}) {
        EXPECT_NE(authority.find(permitted), std::string::npos) << permitted << "\n" << authority;
    }
    // pathlen:0 lets the authority sign leaves but no further authority beneath it.
    EXPECT_NE(authority.find("CA:TRUE, pathlen:0"), std::string::npos) << authority;
    // With "-nameopt utf8" the Turkish letters are printed as they are; escaped bytes would not
    // match the text searched for below.
    const auto subject = openssl({"x509", "-in", file("ca.pem").string(), "-noout", "-subject", "-nameopt", "utf8"}).out;
    EXPECT_NE(subject.find("Halden İmza Aracı yerel CA ("), std::string::npos) << subject;

    // The authority certifies nothing outside the loopback names: a leaf for another name made
    // with the authority's certificate cannot even be signed (its key is gone), and the
    // constraints refuse one that claims to come from it.
    const auto leaf = openssl({"x509", "-in", file("localhost.pem").string(), "-noout", "-ext",
                               "subjectAltName,extendedKeyUsage"}).out;
    EXPECT_NE(leaf.find("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"), std::string::npos)
        << leaf;
    EXPECT_NE(leaf.find("TLS Web Server Authentication"), std::string::npos) << leaf;
}

TEST_F(LocalIdentityTest, AValidIdentityIsKeptAsItIs) {
    ensure();
    const std::string key = test_support::read_file(file("localhost.key"));
    const std::string authority = test_support::read_file(file("ca.pem"));
    // One day on is far from the renewal limit, so nothing may be rewritten. The byte comparisons
    // below would catch a reissue even if no reason were reported.
    const auto again = ensure(Clock::now() + 24h);
    // The dereference is evaluated only when the expectation fails, that is, when there is a
    // reason to print.
    EXPECT_FALSE(again.replaced_because.has_value()) << *again.replaced_because;
    EXPECT_EQ(test_support::read_file(file("localhost.key")), key);
    EXPECT_EQ(test_support::read_file(file("ca.pem")), authority);
    EXPECT_GT(again.expires, Clock::now() + 365 * 24h);
}

// One identity spoilt in one way, and the reason the next start gives for replacing it.
struct Damage {
    // Also becomes the test's name suffix, and DamagedIdentityTest compares it to decide when to
    // skip, so renaming the other user's case means changing that comparison too.
    const char* name;
    // Called with the folder of a freshly issued, valid identity, so the damage done here is the
    // only thing wrong with it.
    std::function<void(const fs::path& folder)> spoil;
    const char* reason;  // a part of the reason
};

void write(const fs::path& path, const std::string& text) { test_support::write_file(path, text); }

// The identity's file `name` replaced by the same file of another identity of this user.
void take_from_another_identity(const fs::path& folder, const std::string& name) {
    const auto other = folder.parent_path() / "other";
    ASSERT_TRUE(corvane::ensure_local_identity(other, Clock::now()));
    // The target already exists, and without overwrite_existing copy_file would throw.
    fs::copy_file(other / name, folder / name, fs::copy_options::overwrite_existing);
}

// ca.pem replaced by a self-made authority with the openssl tool's `extensions` ("-addext" values).
void someone_elses_authority(const fs::path& folder, const std::vector<std::string>& extensions) {
    // "-nodes" and the fixed subject keep openssl from prompting for a passphrase or a name. The
    // key has to be written somewhere, so it goes beside the certificate and is removed at the
    // end.
    std::vector<std::string> arguments = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                          "-nodes", "-keyout", (folder / "foreign.key").string(), "-out",
                                          (folder / "ca.pem").string(), "-subj", "/CN=Someone", "-days", "30"};
    for (const auto& extension : extensions) {
        arguments.insert(arguments.end(), {"-addext", extension});
    }
    const auto made = openssl(arguments);
    ASSERT_EQ(made.status.code, 0) << made.err;
    fs::remove(folder / "foreign.key");
}

// The expected texts separate damage ("bozuk") from foreign material ("yabancı"). Another
// identity's ca.pem is properly constrained, so only the check of the chain can expose it, while
// the self-made authorities are refused for their constraints.
const Damage kDamages[] = {
    {"missing key", [](const fs::path& f) { fs::remove(f / "localhost.key"); }, "localhost.key yok"},
    {"truncated certificate",
     [](const fs::path& f) {
         const auto text = test_support::read_file(f / "localhost.pem");
         write(f / "localhost.pem", text.substr(0, text.size() / 2));
     },
     "bozuk: "},
    {"key of another identity", [](const fs::path& f) { take_from_another_identity(f, "localhost.key"); },
     "bozuk: anahtar sertifikaya ait değil"},
    {"authority of another identity", [](const fs::path& f) { take_from_another_identity(f, "ca.pem"); },
     "yabancı: sertifika yerel sertifika otoritesiyle doğrulanmıyor"},
    {"an unconstrained authority of someone else", [](const fs::path& f) { someone_elses_authority(f, {}); },
     "yabancı: ca.pem yalnızca yerel adlarla sınırlı bir sertifika otoritesi değil"},
    {"an authority whose constraints exclude instead of permit",
     [](const fs::path& f) {
         // Everything but the direction of the constraint looks right: critical, an authority,
         // pathlen 0. Excluding x.invalid still leaves every other name allowed, so finding a name
         // constraints extension is not enough; it has to permit only the local names.
         someone_elses_authority(f, {"basicConstraints=critical,CA:TRUE,pathlen:0",
                                     "nameConstraints=critical,excluded;DNS:x.invalid"});
     },
     "yabancı: ca.pem yalnızca yerel adlarla sınırlı bir sertifika otoritesi değil"},
    {"key readable by others",
     [](const fs::path& f) { fs::permissions(f / "localhost.key", fs::perms(0644)); },
     "localhost.key başka kullanıcılarca okunabiliyor"},
    {"certificate replaced by a link",
     [](const fs::path& f) {
         // The link leads to the intact certificate, so its content would pass; only the file's
         // type gives it away.
         fs::rename(f / "localhost.pem", f / "elsewhere.pem");
         fs::create_symlink(f / "elsewhere.pem", f / "localhost.pem");
     },
     "sıradan bir dosya değil"},
    {"certificate of another user",
     [](const fs::path& f) { ASSERT_EQ(::chown((f / "localhost.pem").c_str(), 65534, 65534), 0); },
     "başka bir kullanıcıya ait"},
};

// The base fixture already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class DamagedIdentityTest : public LocalIdentityTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedIdentityTest, IsReplacedAndTheReasonIsNamed) {
    if (std::string(GetParam().name) == "certificate of another user" && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file away";
    }
    ensure();
    // Read before the damage, because some cases replace ca.pem.
    const std::string old_authority = test_support::read_file(file("ca.pem"));
    GetParam().spoil(folder());
    // This one call both finds the damage and issues the replacement; the checks below cover the
    // two halves.
    const auto renewed = ensure();
    ASSERT_TRUE(renewed.replaced_because.has_value());
    EXPECT_NE(renewed.replaced_because->find(GetParam().reason), std::string::npos) << *renewed.replaced_because;
    // A new authority with the new leaf, and the result is usable.
    EXPECT_NE(test_support::read_file(file("ca.pem")), old_authority);
    // The library's own verdict on the result, next to openssl's below.
    EXPECT_FALSE(corvane::local_identity_problem(folder(), Clock::now()).has_value());
    EXPECT_EQ(mode_of(file("localhost.key")), 0600);
    expect_browser_accepts("-verify_hostname", "localhost");
}

// Test names may hold only letters, digits and underscores and must be unique, so "missing key"
// runs as missing_key.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedIdentityTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& damage) {
                             std::string name = damage.param.name;
                             // isalnum is undefined for negative values, which a plain char can
                             // hold, hence the cast.
                             std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

TEST_F(LocalIdentityTest, AnIdentityIsRenewedThirtyDaysBeforeItExpiresAndWhenTheClockIsOutsideIt) {
    // The certificate lasts 825 days. At day 700 there are 125 left and it is kept; at day 800
    // there are 25, under the limit of 30, and it is replaced. Starting 800 days back makes that
    // replacement begin at about the real present.
    const auto issued_at = Clock::now() - 800 * 24h;
    ensure(issued_at);
    const auto first = ensure(issued_at + 700 * 24h);
    EXPECT_FALSE(first.replaced_because.has_value()) << "125 days left";
    const auto expiring = ensure(issued_at + 800 * 24h);
    ASSERT_TRUE(expiring.replaced_because.has_value());
    EXPECT_EQ(*expiring.replaced_because, "sertifikanın süresi 30 gün içinde doluyor");

    // A clock set back before the certificate's start.
    const auto early = ensure(Clock::now() - 2000 * 24h);
    // The certificate issued just before starts about now, so a clock 2000 days back lies well
    // before its validity.
    ASSERT_TRUE(early.replaced_because.has_value());
    EXPECT_NE(early.replaced_because->find("geçerlilik süresi dışında"), std::string::npos) << *early.replaced_because;
}

TEST_F(LocalIdentityTest, OnlyAUsableIdentityInTheUsersOwnFolderGivesAnAuthorityToTrust) {
    ensure();
    const auto usable = corvane::usable_authority(folder(), Clock::now());
    ASSERT_TRUE(usable) << usable.error().full_text();
    // The result is the certificate's text, not its path.
    EXPECT_EQ(*usable, test_support::read_file(file("ca.pem")));

    // A folder reached through a link: whoever made the link chose what it holds.
    const fs::path linked = root_ / "linked";
    // The same folder was accepted under its own path just above, so the link alone causes the
    // refusal.
    fs::create_directory_symlink(folder(), linked);
    EXPECT_FALSE(corvane::usable_authority(linked, Clock::now()));
    // A damaged identity, whatever its ca.pem says.
    fs::remove(file("localhost.key"));
    const auto damaged = corvane::usable_authority(folder(), Clock::now());
    ASSERT_FALSE(damaged);
    // ca.pem itself is unchanged here; an identity missing any part yields no authority.
    EXPECT_EQ(damaged.error().full_text(), "localhost.key yok");
}

TEST_F(LocalIdentityTest, AFolderOfAnotherUserIsRefusedAndLeftAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder away";
    }
    // The folder must exist before it can be given away; 65534 is simply an owner other than root.
    fs::create_directories(folder());
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    // Called directly, because ensure() would record the expected error as a failure.
    const auto identity = corvane::ensure_local_identity(folder(), Clock::now());
    ASSERT_FALSE(identity.has_value());
    EXPECT_NE(identity.error().full_text().find("bu kullanıcının klasörü değil"), std::string::npos)
        << identity.error().full_text();
    // Root could write here despite the owner, so an empty folder shows that the refusal came
    // before any file was made.
    EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
