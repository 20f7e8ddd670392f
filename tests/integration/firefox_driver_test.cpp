#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/unique_fd.hpp"
#include "firefox_profile.hpp"
#include "headless_firefox.hpp"
#include "https_test_server.hpp"
#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"
#include "tls_test_files.hpp"

// The end-to-end tests' Firefox: a real firefox-esr, headless, in a profile made as the user's own
// Firefox makes one. What a page evaluates comes back as JSON, and a local authority is trusted
// exactly when it is in the profile's certificate database.
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test_support::FirefoxProfileRoot;
using test_support::HeadlessFirefox;

TEST(FirefoxDriver, EvaluatesInThePageAndRaisesItsExceptions) {
    test_support::TempFolder home;
    HeadlessFirefox firefox(home.path(), home / "profile");
    const std::pair<std::string, std::string> values[] = {
        {"6 * 7", "42"},
        {"'text'", R"("text")"},
        {"Promise.resolve({list: [1, 'two', true, null], nested: {empty: {}}})",
         R"({"list": [1, "two", true, null], "nested": {"empty": {}}})"},
        {"new Promise(resolve => setTimeout(() => resolve('later'), 100))", R"("later")"},
        {"undefined", "null"},
    };
    for (const auto& [expression, expected] : values) {
        EXPECT_EQ(firefox.evaluate(expression), json::parse(expected)) << expression;
    }
    EXPECT_THROW(firefox.evaluate("Promise.reject(new Error('refused'))"), std::runtime_error);
    EXPECT_THROW(firefox.evaluate("no_such_name"), std::runtime_error);

    firefox.evaluate("setTimeout(() => { window.done = 'yes'; }, 300), 0");
    EXPECT_EQ(firefox.wait_for("window.done"), "yes");
}

// A throwaway authority, and an HTTPS server on localhost whose certificate it issued.
class FirefoxTrustTest : public testing::Test {
  protected:
    void SetUp() override {
        const fs::path authority_key = pki_.rsa_key("authority");
        authority_ = pki_.certificate("authority", authority_key, "Throwaway test authority", true);
        const fs::path key = pki_.rsa_key("server");
        const fs::path certificate =
            pki_.certificate("server", key, "localhost", false, std::make_pair(authority_, authority_key));
        server_.emplace(certificate, test_support::read_file(key), [](const std::string&) {
            return test_support::HttpsReply{200, "OK", {"Content-Type: text/html"}, "<p>served</p>", false};
        });
    }

    void trust_authority(const fs::path& profile) const {
        const auto run = test_support::run_program(test_support::find_tool("certutil"),
                                                   {"-A", "-n", "Throwaway test authority", "-t", "C,,", "-i",
                                                    authority_.string(), "-d", "sql:" + profile.string()},
                                                   test_support::environment_with({}));
        ASSERT_EQ(run.status, common::ExitStatus{}) << run.err;
    }

    // "fetched", or "refused: " and the browser's reason.
    [[nodiscard]] std::string fetch_expression() const {
        return "fetch('" + server_->url("/") + "', {mode: 'no-cors'}).then(() => 'fetched', e => 'refused: ' + e)";
    }

    test_support::TempFolder home_;
    test_support::Pki pki_;
    fs::path authority_;
    std::optional<test_support::HttpsTestServer> server_;
};

TEST_F(FirefoxTrustTest, TrustsALocalAuthorityOnlyOnceItIsInTheProfilesDatabase) {
    const fs::path profile = test_support::make_firefox_profile(home_.path(), "made-before");
    {
        HeadlessFirefox firefox(home_.path(), profile);
        EXPECT_TRUE(firefox.evaluate(fetch_expression()).as_string().starts_with("refused: "));
        try {
            firefox.navigate(server_->url("/"));
            ADD_FAILURE() << "the page of an unknown authority was shown";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("SEC_ERROR_UNKNOWN_ISSUER"), std::string::npos) << error.what();
        }
        // A running Firefox reads the database again for its next connection.
        firefox.navigate("about:blank");
        trust_authority(profile);
        EXPECT_EQ(firefox.evaluate(fetch_expression()), "fetched");
    }
    // ...and leaves what was added there in place when it ends.
    HeadlessFirefox firefox(home_.path(), profile);
    firefox.navigate(server_->url("/"));
    EXPECT_EQ(firefox.evaluate("document.body.textContent"), "served");
}

// The process holding the write lock on `file` (fcntl), if any.
std::optional<pid_t> lock_holder(const fs::path& file) {
    const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (!fd || ::fcntl(fd.get(), F_GETLK, &query) != 0 || query.l_type == F_UNLCK) {
        return std::nullopt;
    }
    return query.l_pid;
}

class FirefoxProfileTest : public testing::TestWithParam<std::pair<FirefoxProfileRoot, const char*>> {};

// A profile is found through profiles.ini where Firefox keeps it, and a running Firefox marks it
// with a "lock" link to "address:+pid" and an fcntl lock on ".parentlock"; both go when it ends.
TEST_P(FirefoxProfileTest, IsRegisteredWhereFirefoxLooksAndLockedWhileInUse) {
    const auto [root, registry] = GetParam();
    test_support::TempFolder home;
    const fs::path profile = test_support::make_firefox_profile(home.path(), "made-after", root);
    const std::string profiles = test_support::read_file(home / registry / "profiles.ini");
    EXPECT_NE(profiles.find("Name=made-after\n"), std::string::npos) << profiles;
    EXPECT_EQ(profile, home / registry / "made-after");
    EXPECT_TRUE(fs::exists(profile / "cert9.db"));
    EXPECT_FALSE(fs::is_symlink(profile / "lock"));
    {
        HeadlessFirefox firefox(home.path(), profile);
        const std::string lock = fs::read_symlink(profile / "lock").string();
        EXPECT_TRUE(lock.ends_with(":+" + std::to_string(firefox.pid()))) << lock;
        EXPECT_EQ(lock_holder(profile / ".parentlock"), firefox.pid());
    }
    EXPECT_FALSE(fs::is_symlink(profile / "lock"));
    EXPECT_EQ(lock_holder(profile / ".parentlock"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Roots, FirefoxProfileTest,
                         testing::Values(std::make_pair(FirefoxProfileRoot::dot_mozilla, ".mozilla/firefox"),
                                         std::make_pair(FirefoxProfileRoot::xdg_config, ".config/mozilla/firefox")));

}  // namespace
