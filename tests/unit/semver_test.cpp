// Versions of the update check: strict parsing and the order that decides whether to offer an
// update.
#include "update/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarnwell::update::parse_version;
using tarnwell::update::Version;
using tarnwell::update::version_is_newer;

// Parses a text that a test takes to be valid. A refusal is recorded as a failure with the
// parser's reason, but the check is non-fatal, so the caller goes on with a default Version and
// the remaining rows still run.
Version version(const std::string& text) {
    auto parsed = parse_version(text);
    // The streamed operands are evaluated only when the check fails, so error() is not read while
    // a value is held.
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    return parsed.value_or(Version{});
}

// Identifiers are expected back as text, exactly as written: "001" keeps its zeros, and a run of
// 23 digits is accepted although it would not fit in 64 bits. The three leading numbers are
// integers, and 18446744073709551615 is the largest that is accepted; one more is refused in the
// next test.
TEST(SemVer, ReadsEveryPartOfAVersion) {
    // Expected fields are in the order major, minor, patch, pre-release identifiers, build
    // identifiers. The first hyphen after the patch number opens the pre-release, so later hyphens
    // belong to the identifiers: "x-y-z.--" gives "x-y-z" and "--".
    const struct {
        std::string text;
        Version expected;
    } cases[] = {
        {"0.0.0", {0, 0, 0, {}, {}}},
        {"0.6.4", {0, 6, 4, {}, {}}},
        {"10.20.30", {10, 20, 30, {}, {}}},
        {"18446744073709551615.0.1", {18446744073709551615ULL, 0, 1, {}, {}}},
        {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        {"1.0.0-alpha+001.sha-5114f85", {1, 0, 0, {"alpha"}, {"001", "sha-5114f85"}}},
        {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
        {"1.0.0-99999999999999999999999", {1, 0, 0, {"99999999999999999999999"}, {}}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_version(c.text);
        // Fatal, because the next line dereferences the result.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// The whole message is compared, so wording, quoting and the part named are all fixed here. Text
// that ends too early reports the next number as missing ("1.0" lacks the patch number), while a
// wrong character is quoted along with what was expected in its place.
TEST(SemVer, RefusesEverythingButStrictSemanticVersions) {
    // Quoting works on characters, not bytes: a newline appears as a backslash and an n, and "ü"
    // appears whole although it takes several bytes in UTF-8. A leading-zero message quotes the
    // full run of digits, such as "007".
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "sürüm metni boş"},
        {"v0.7.0", "geçersiz karakter \"v\": ana sürüm numarası bekleniyordu"},
        {"V1.0.0", "geçersiz karakter \"V\": ana sürüm numarası bekleniyordu"},
        {" 1.0.0", "geçersiz karakter \" \": ana sürüm numarası bekleniyordu"},
        {"1.0.0 ", "geçersiz karakter \" \": sürümün sonu bekleniyordu"},
        {"1.0.0\n", "geçersiz karakter \"\\n\": sürümün sonu bekleniyordu"},
        {"-1.0.0", "geçersiz karakter \"-\": ana sürüm numarası bekleniyordu"},
        {"1", "ara sürüm numarası eksik"},
        {"1.0", "yama numarası eksik"},
        {"1.0.", "yama numarası eksik"},
        {"1..0", "geçersiz karakter \".\": ara sürüm numarası bekleniyordu"},
        {"1.0.0.0", "geçersiz karakter \".\": sürümün sonu bekleniyordu"},
        {"1,0,0", "geçersiz karakter \",\": nokta bekleniyordu"},
        {"01.0.0", "ana sürüm numarasında baştaki sıfır: \"01\""},
        {"1.00.0", "ara sürüm numarasında baştaki sıfır: \"00\""},
        {"1.0.07", "yama numarasında baştaki sıfır: \"07\""},
        {"18446744073709551616.0.0", "ana sürüm numarası çok büyük"},
        {"1.0.0-", "boş ön sürüm tanımlayıcısı"},
        {"1.0.0-rc..1", "boş ön sürüm tanımlayıcısı"},
        {"1.0.0-rc.", "boş ön sürüm tanımlayıcısı"},
        {"1.0.0-+build", "boş ön sürüm tanımlayıcısı"},
        {"1.0.0-01", "ön sürüm tanımlayıcısında baştaki sıfır: \"01\""},
        {"1.0.0-rc.007", "ön sürüm tanımlayıcısında baştaki sıfır: \"007\""},
        {"1.0.0-rc_1", "geçersiz karakter \"_\" ön sürüm tanımlayıcısında"},
        {"1.0.0-sürüm", "geçersiz karakter \"ü\" ön sürüm tanımlayıcısında"},
        {"1.0.0+", "boş yapı tanımlayıcısı"},
        {"1.0.0+a..b", "boş yapı tanımlayıcısı"},
        {"1.0.0+a+b", "geçersiz karakter \"+\" yapı tanımlayıcısında"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_version(c.text);
        // Fatal, since error() may be read only when there is no value.
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.reason) << c.text;
    }
}

// Equality is not newer, so the same version gives no offer. "0.6.4+1" does count as newer: this
// order also looks at build metadata, which Semantic Versioning precedence ignores.
TEST(SemVer, ServerVersionsAgainstOurs) {
    const Version ours = version("0.6.4");
    // "0.6.10" checks comparison by value, since as text "10" would sort before "4".
    // "0.6.4-rc.1+99" stays older because its pre-release decides before the build number is
    // looked at.
    const struct {
        std::string server;
        bool newer;
    } cases[] = {
        {"0.6.5", true},          {"0.7.0-beta", true}, {"0.6.4+1", true},     {"1.0.0", true},
        {"0.6.10", true},         {"0.6.4", false},     {"0.6.4-rc.1", false}, {"0.6.3", false},
        {"0.6.4-rc.1+99", false}, {"0.5.99", false},    {"0.6.5-alpha", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_is_newer(version(c.server), ours), c.newer) << c.server;
    }
}

// Each pair is (later, earlier): the later one is newer and the earlier one is not.
TEST(SemVer, OrdersByEveryRule) {
    // Numeric build identifiers compare by value first and by leading zeros only on a tie: "2"
    // follows "001", yet "01" follows "1". Numeric pre-release identifiers keep their order past
    // 64 bits, as the pair ending in 616 and 615 shows.
    const struct {
        std::string later;
        std::string earlier;
    } cases[] = {
        // numbers, by value and in order of significance
        {"10.0.0", "9.0.0"},
        {"1.10.0", "1.9.0"},
        {"2.0.0", "1.99.99"},
        {"1.2.0", "1.1.99"},
        // a release after its pre-releases; identifiers from the left
        {"1.0.0", "1.0.0-rc.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha"},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1"},
        {"1.0.0-beta", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta"},
        {"1.0.0-beta.11", "1.0.0-beta.2"},
        {"1.0.0-rc.1", "1.0.0-beta.11"},
        {"1.0.0-alpha", "1.0.0-Alpha"},
        {"1.0.0-a-b", "1.0.0-a"},
        {"1.0.0-rc.18446744073709551616", "1.0.0-rc.18446744073709551615"},
        {"1.0.0-1", "1.0.0-0"},
        {"1.0.0-a", "1.0.0-999"},
        // pre-release decides before build metadata
        {"0.6.4", "0.6.4-rc.1+build.5"},
        {"0.6.4-rc.2", "0.6.4-rc.1+zzz"},
        // build metadata breaks the remaining ties
        {"0.6.4+0", "0.6.4"},
        {"0.6.4-rc.1+1", "0.6.4-rc.1"},
        {"0.6.4+2", "0.6.4+1"},
        {"0.6.4+10", "0.6.4+9"},
        {"0.6.4+01", "0.6.4+1"},
        {"0.6.4+001", "0.6.4+01"},
        {"0.6.4+2", "0.6.4+001"},
        {"0.6.4+a", "0.6.4+1"},
        {"0.6.4+b", "0.6.4+a"},
        {"0.6.4+a", "0.6.4+A"},
        {"0.6.4+1.1", "0.6.4+1"},
        {"0.6.4+1.a", "0.6.4+1.9"},
    };
    for (const auto& c : cases) {
        const Version later = version(c.later);
        const Version earlier = version(c.earlier);
        // Both directions are checked, because a comparison that always answered true would pass
        // the first check alone.
        EXPECT_TRUE(version_is_newer(later, earlier)) << c.later << " after " << c.earlier;
        EXPECT_FALSE(version_is_newer(earlier, later)) << c.earlier << " after " << c.later;
    }
}

// The order has to be strict, or an installation would be offered the version it already runs.
TEST(SemVer, AVersionIsNotNewerThanItself) {
    for (const std::string text :
         {"0.0.0", "0.6.4", "1.0.0-alpha.1", "1.0.0-0.3.7+001.sha", "0.6.4+001"}) {
        // The text is parsed twice, so equality rests on the contents of two separate objects.
        EXPECT_FALSE(version_is_newer(version(text), version(text))) << text;
    }
}

}  // namespace
