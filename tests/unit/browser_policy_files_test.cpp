/*
 * Checks how the text of a Firefox policy file gains and loses one certificate entry, and how a
 * Chromium policy is written from a list of origins. The Firefox functions take the current text,
 * or none for a missing file, and return a variant saying whether to leave, delete, rewrite or
 * refuse the file. Tables pair a text with the expected edit, and describe() turns the variant
 * into one string so that a single comparison covers every kind. The round-trip test feeds the
 * output of adding into removing.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "policy/chromium_url_policy.hpp"
#include "policy/firefox_certificate_policy.hpp"

namespace {

using tarnwell::policy::FirefoxEdit;
namespace edit = tarnwell::policy::firefox_edit;

// The tables spell this name out inside their JSON texts, so a change here has to be made there
// too.
constexpr std::string_view kOurs = "halden-imza-araci-yerel-ca.pem";

// "unchanged", "delete", "refused: <reason>", or the written text in the form the file holds.
std::string describe(const FirefoxEdit& change) {
    if (std::holds_alternative<edit::Unchanged>(change)) {
        return "unchanged";
    }
    if (std::holds_alternative<edit::Delete>(change)) {
        return "delete";
    }
    if (const auto* refused = std::get_if<edit::Refused>(&change)) {
        return "refused: " + refused->reason;
    }
    // Only a write should be left by now. std::get throws for any other alternative, so a new kind
    // of edit that is not handled above fails loudly.
    return std::get<edit::Write>(change).content;
}

// The same members in the same order, whatever the white space.
std::string canonical(const std::string& json_text) {
    // Parsing throws on invalid JSON, so a malformed text fails the calling test instead of
    // comparing equal.
    return boost::json::serialize(boost::json::parse(json_text));
}

// One row shape serves both the adding and the removing table, so a missing file and a blank one
// can be told apart in each.
struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    std::string expected;               // describe() of the edit
};

// Adding to no file, to white space and to an empty Install list must all give exactly this text,
// and removing from it must give "delete". The layout counts: two-space indentation and a final
// newline.
const std::string kFresh = R"({
  "policies": {
    "Certificates": {
      "Install": [
        "halden-imza-araci-yerel-ca.pem"
      ]
    }
  }
})"
                           "\n";

TEST(FirefoxPolicy, AddingOurEntryKeepsWhatTheAdministratorWrote) {
    // Written texts are compared byte for byte, so the rows also fix the formatting, such as 2.5
    // coming back as 2.5E0. New items go last: "Certificates" after "Homepage", our name after the
    // entries already in Install. A value of the wrong type at any level is refused with its path
    // named, rather than replaced, because replacing it would lose what the administrator wrote.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, kFresh},
        {"white space only", " \n\t\n", kFresh},
        {"other policies and members, in their order",
         R"({"policies": {"DisableTelemetry": true, "Homepage": {"URL": "https://örnek.gov.tr", "Locked": false}}, "x-kurum": [1, 2.5, null]})",
         R"({
  "policies": {
    "DisableTelemetry": true,
    "Homepage": {
      "URL": "https://örnek.gov.tr",
      "Locked": false
    },
    "Certificates": {
      "Install": [
        "halden-imza-araci-yerel-ca.pem"
      ]
    }
  },
  "x-kurum": [
    1,
    2.5E0,
    null
  ]
}
)"},
        {"other Install entries and Certificates members",
         R"({"policies":{"Certificates":{"Install":["kurum-ca.pem","/opt/kurum/ara.der"],"ImportEnterpriseRoots":true}}})",
         R"({
  "policies": {
    "Certificates": {
      "Install": [
        "kurum-ca.pem",
        "/opt/kurum/ara.der",
        "halden-imza-araci-yerel-ca.pem"
      ],
      "ImportEnterpriseRoots": true
    }
  }
}
)"},
        {"empty policies and Install", R"({"policies": {"Certificates": {"Install": []}}})",
         kFresh},
        {"our entry already there",
         R"({"policies": {"Certificates": {"Install": ["kurum-ca.pem", "halden-imza-araci-yerel-ca.pem"]}}})",
         "unchanged"},
        // A path that ends in our name is someone else's file.
        {"a longer name is not ours",
         R"({"policies": {"Certificates": {"Install": ["/etc/halden-imza-araci-yerel-ca.pem"]}}})",
         R"({
  "policies": {
    "Certificates": {
      "Install": [
        "/etc/halden-imza-araci-yerel-ca.pem",
        "halden-imza-araci-yerel-ca.pem"
      ]
    }
  }
}
)"},
        {"cut short", R"({"policies": {"Certificates": )",
         "refused: geçerli bir JSON dosyası değil"},
        {"trailing comma", R"({"policies": {},})", "refused: geçerli bir JSON dosyası değil"},
        {"comment", "// kurum ilkeleri\n{\"policies\": {}}",
         "refused: geçerli bir JSON dosyası değil"},
        {"root is a list", R"([{"policies": {}}])",
         "refused: beklenen yapıda değil: kökü bir JSON nesnesi değil"},
        {"policies is text", R"({"policies": "yok"})",
         "refused: beklenen yapıda değil: \"policies\" bir nesne değil"},
        {"Certificates is a list", R"({"policies": {"Certificates": ["kurum-ca.pem"]}})",
         "refused: beklenen yapıda değil: \"policies.Certificates\" bir nesne değil"},
        {"Install is one name", R"({"policies": {"Certificates": {"Install": "kurum-ca.pem"}}})",
         "refused: beklenen yapıda değil: \"policies.Certificates.Install\" bir dizi değil"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(tarnwell::policy::add_certificate_install(c.before, kOurs)), c.expected)
            << c.name;
    }
}

TEST(FirefoxPolicy, RemovingTakesOutOnlyOurEntryAndWhatItLeftEmpty) {
    // Removal climbs only as far as it leaves containers empty. From kFresh it empties Install,
    // then Certificates, then policies, then the root, hence "delete"; with
    // "ImportEnterpriseRoots" present it stops at Certificates. The row with "A", "B" and "C"
    // needs two members after the removed one: filling the gap with the last member would give A,
    // C, B.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "unchanged"},
        {"white space only", "\n", "unchanged"},
        {"the file we made", kFresh, "delete"},
        {"our entry twice",
         R"({"policies":{"Certificates":{"Install":["halden-imza-araci-yerel-ca.pem","halden-imza-araci-yerel-ca.pem"]}}})",
         "delete"},
        {"other Install entries stay",
         R"({"policies":{"Certificates":{"Install":["kurum-ca.pem","halden-imza-araci-yerel-ca.pem","ara.pem"]}}})",
         R"({
  "policies": {
    "Certificates": {
      "Install": [
        "kurum-ca.pem",
        "ara.pem"
      ]
    }
  }
}
)"},
        {"Certificates keeps its other members",
         R"({"policies":{"Certificates":{"ImportEnterpriseRoots":true,"Install":["halden-imza-araci-yerel-ca.pem"]}}})",
         R"({
  "policies": {
    "Certificates": {
      "ImportEnterpriseRoots": true
    }
  }
}
)"},
        {"other policies stay in their order",
         R"({"policies":{"A":1,"Certificates":{"Install":["halden-imza-araci-yerel-ca.pem"]},"B":2,"C":3}})",
         R"({
  "policies": {
    "A": 1,
    "B": 2,
    "C": 3
  }
}
)"},
        {"other members of the file stay",
         R"({"x-kurum":"sürüm 3","policies":{"Certificates":{"Install":["halden-imza-araci-yerel-ca.pem"]}},"y":{}})",
         R"({
  "x-kurum": "sürüm 3",
  "y": {}
}
)"},
        {"an empty list the administrator wrote is not ours to drop",
         R"({"policies":{"Certificates":{"Install":[]}}})", "unchanged"},
        {"our entry not there", R"({"policies":{"Certificates":{"Install":["kurum-ca.pem"]}}})",
         "unchanged"},
        {"not JSON",
         "{\"policies\": {\"Certificates\": {\"Install\": [\"halden-imza-araci-yerel-ca.pem\"]",
         "refused: geçerli bir JSON dosyası değil"},
        {"Install is an object", R"({"policies": {"Certificates": {"Install": {"a": 1}}}})",
         "refused: beklenen yapıda değil: \"policies.Certificates.Install\" bir dizi değil"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(tarnwell::policy::remove_certificate_install(c.before, kOurs)),
                  c.expected)
            << c.name;
    }
}

// What an administrator had comes back, member for member, after our entry came and went.
TEST(FirefoxPolicy, RemovingUndoesAdding) {
    // Each file holds something besides our entry, so removing has to end in a write, not a
    // delete. A file with an empty Install list would not survive the round trip, since adding
    // fills the list and removing then drops it. In the last file the whole "policies" branch is
    // created and taken away again, while the empty "a" must stay.
    const std::vector<std::string> files = {
        R"({"policies": {"DisableTelemetry": true, "Proxy": {"Mode": "system"}}})",
        R"({"policies": {"Certificates": {"ImportEnterpriseRoots": true}}, "z": 0})",
        R"({"policies": {"Certificates": {"Install": ["kurum-ca.pem"]}, "DNSOverHTTPS": {"Enabled": false}}})",
        R"({"a": {}})",
    };
    for (const auto& file : files) {
        const auto added = tarnwell::policy::add_certificate_install(file, kOurs);
        // An assertion, not an expectation: the std::get below would throw on any other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<edit::Write>(added)) << file;
        const auto removed = tarnwell::policy::remove_certificate_install(
            std::get<edit::Write>(added).content, kOurs);
        ASSERT_TRUE(std::holds_alternative<edit::Write>(removed)) << file;
        // The written text is indented and the original is on one line, so both sides are
        // normalised first. Member order still counts.
        EXPECT_EQ(canonical(std::get<edit::Write>(removed).content), canonical(file));
    }
}

// The origins are the only input, so the result is the whole policy text. They keep their order
// and spelling, including the IPv6 brackets, the port and the plain http scheme.
TEST(ChromiumPolicy, ListsTheApprovedOriginsForLocalNetworkAccess) {
    EXPECT_EQ(tarnwell::policy::chromium_local_network_policy(
                  {"https://imza.kurum.gov.tr", "https://[::1]:8443", "http://localhost:8000"}),
              R"({
  "LocalNetworkAccessAllowedForUrls": [
    "https://imza.kurum.gov.tr",
    "https://[::1]:8443",
    "http://localhost:8000"
  ]
}
)");
}

}  // namespace
