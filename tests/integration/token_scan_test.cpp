// The token scan: SoftHSM's tokens as they are, and the mock module for owner order and the
// failures SoftHSM cannot produce. Modules are loaded by a real discovery of a temporary folder.
#include "corvane/token_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "corvane/pkcs11_slots.hpp"
#include "softhsm_token.hpp"
#include "standard_tokens_fixture.hpp"
#include "temp_folder.hpp"

namespace corvane {
void PrintTo(const TokenSlotInfo& token, std::ostream* out) {
    *out << testing::PrintToString(
        std::vector<std::string>{token.slot_id, token.label, token.serial, token.manufacturer,
                                 token.model, token.owner_cn, token.id_number, token.dll_path});
}
}  // namespace corvane

namespace {

namespace fs = std::filesystem;
using corvane::TokenSlotInfo;
using Texts = std::vector<std::string>;

class TokenScanTest : public test_support::StandardTokensFixture {
  protected:
    // A mock certificate object holding the DER of a standard token's certificate.
    std::string certificate(const std::string& token, const std::string& key) {
        const fs::path file = root_ / (key + ".der");
        const auto& der = hsm_->token(token).key(key).certificate_der;
        test_support::write_file(file, std::string(der.begin(), der.end()));
        return "certificate=" + file.string() + "\nlabel=Sertifika " + key + "\n";
    }
};

TokenSlotInfo softhsm_token(const test_support::SoftHsmToken& token, const std::string& owner_cn,
                            const std::string& id_number, const std::string& path) {
    return {token.slot_id, token.label, token.serial, "SoftHSM project",
            "SoftHSM v2",  owner_cn,    id_number,    path};
}

TEST_F(TokenScanTest, SoftHsmTokensWithTheirOwnersInSlotOrder) {
    const std::string path = add(test_support::SoftHsm::module(), "libsofthsm2-");
    const auto providers = discover();
    ASSERT_EQ(providers.size(), 1U);
    const auto result = corvane::scan_tokens(providers);

    const std::vector<TokenSlotInfo> tokens = {
        softhsm_token(hsm_->token("Kisisel Kart"), "Çağrı Işık Öztürk", "12345678901", path),
        // Its only certificate has no KeyUsage: the owner comes from the fallback, and the
        // organizationIdentifier's digits win over the serialNumber's.
        softhsm_token(hsm_->token("Kurum Karti"), "Deniz Yılmaz", "1234567890", path),
        // A BMPString common name does not name an owner.
        softhsm_token(hsm_->token("Muhur Karti"), "", "", path),
        // SoftHSM's spare uninitialised token, reported as present: blank texts, no owner.
        {"3", "", "", "SoftHSM project", "SoftHSM v2", "", "", path},
    };
    // In the order the module lists its slots.
    std::vector<TokenSlotInfo> expected;
    const auto slots = corvane::pkcs11::slots_with_token(*providers.front().module);
    ASSERT_TRUE(slots);
    for (CK_SLOT_ID slot : *slots) {
        const auto token = std::ranges::find(tokens, std::to_string(slot), &TokenSlotInfo::slot_id);
        ASSERT_NE(token, tokens.end()) << slot;
        expected.push_back(*token);
    }
    ASSERT_EQ(expected.size(), tokens.size());
    ASSERT_TRUE(result.data);
    EXPECT_EQ(*result.data, expected);
    EXPECT_EQ(result.messages, Texts{});
    EXPECT_EQ(result.errors, Texts{});
}

TEST_F(TokenScanTest, TokenTextsAreCleaned) {
    scenario(
        "slot_id=42\n"
        "token_label=\t Mali\x01Mühür\x7f \n"
        "token_serial= AB\xc2\x85"
        "12\n"
        "token_manufacturer=Kamu\x1bSM   \n"
        "token_model=\xff"
        "AKIS\n");
    const std::string path = add(MOCK_PKCS11_MODULE, "libmock-");
    const auto result = corvane::scan_tokens(discover());
    ASSERT_TRUE(result.data);
    EXPECT_EQ(*result.data, (std::vector<TokenSlotInfo>{{"42", "MaliMühür", "AB12", "KamuSM",
                                                         "\uFFFDAKIS", "", "", path}}));
    EXPECT_EQ(result.errors, Texts{});
}

// The PIN's tries left as the token's flags tell them, the worst when several are set.
TEST_F(TokenScanTest, TokensTellThePinTriesTheirFlagsShow) {
    const std::pair<const char*, corvane::PinTries> cases[] = {
        {"0x0", corvane::PinTries::Normal},
        {"0x10000", corvane::PinTries::CountLow},                 // CKF_USER_PIN_COUNT_LOW
        {"0x20000", corvane::PinTries::FinalTry},                 // CKF_USER_PIN_FINAL_TRY
        {"0x30000", corvane::PinTries::FinalTry},
        {"0x70000", corvane::PinTries::Locked},                   // CKF_USER_PIN_LOCKED too
    };
    for (const auto& [flags, tries] : cases) {
        SCOPED_TRACE(flags);
        scenario(std::string("token_flags=") + flags + "\n");
        empty_lib_folder();
        add(MOCK_PKCS11_MODULE, "libmock-");
        const auto result = corvane::scan_tokens(discover());
        ASSERT_TRUE(result.data);
        ASSERT_EQ(result.data->size(), 1u);
        EXPECT_EQ(result.data->front().pin_tries, tries);
    }
}

// The owner is the first signing-capable certificate with a common name, in search order; until
// one turns up, the first certificate with a common name is kept.
TEST_F(TokenScanTest, OwnerFollowsTheSearchOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> certificates;  // token, key
        const char* owner_cn;
        const char* id_number;
    };
    const Case cases[] = {
        {"signing certificate after one without KeyUsage",
         {{"Kurum Karti", "03"}, {"Kisisel Kart", "01"}},
         "Çağrı Işık Öztürk",
         "12345678901"},
        {"signing certificate with a BMPString common name is passed over",
         {{"Muhur Karti", "04"}, {"Kisisel Kart", "02"}},
         "Çağrı Işık Öztürk",
         "12345678901"},
        {"fallback when no signing certificate names anyone",
         {{"Kurum Karti", "03"}, {"Muhur Karti", "04"}},
         "Deniz Yılmaz",
         "1234567890"},
        {"no certificate", {}, "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string lines;
        for (const auto& [token, key] : test.certificates) {
            lines += certificate(token, key);
        }
        scenario(lines);
        empty_lib_folder();
        const std::string path = add(MOCK_PKCS11_MODULE, "libmock-");
        const auto result = corvane::scan_tokens(discover());
        ASSERT_TRUE(result.data);
        EXPECT_EQ(*result.data, (std::vector<TokenSlotInfo>{{"1", "Mock Token", "0000000000000001",
                                                             "Tarnwell Test", "Mock", test.owner_cn,
                                                             test.id_number, path}}));
        EXPECT_EQ(result.errors, Texts{});
    }
}

TEST_F(TokenScanTest, OwnerSearchClosesItsSession) {
    scenario(certificate("Muhur Karti", "04"));
    add(MOCK_PKCS11_MODULE, "libmock-");
    const auto providers = discover();
    fs::remove(call_log());
    corvane::scan_tokens(providers);
    const std::string calls = test_support::read_file(call_log());
    EXPECT_THAT(calls, testing::HasSubstr("C_OpenSession\n"));
    EXPECT_THAT(calls, testing::HasSubstr("C_CloseSession\n"));
}

// A failing owner search leaves the owner unknown and says nothing; the token is still listed.
TEST_F(TokenScanTest, FailingOwnerSearchLeavesTheOwnerEmpty) {
    for (const char* failure : {"rv.C_OpenSession=0xB3\n", "rv.C_FindObjectsInit=0x30\n",
                                "rv.C_FindObjects=0x30\n", "rv.C_GetAttributeValue=0x30\n"}) {
        SCOPED_TRACE(failure);
        scenario(certificate("Muhur Karti", "04") + failure);
        empty_lib_folder();
        const std::string path = add(MOCK_PKCS11_MODULE, "libmock-");
        const auto result = corvane::scan_tokens(discover());
        ASSERT_TRUE(result.data);
        EXPECT_EQ(*result.data,
                  (std::vector<TokenSlotInfo>{{"1", "Mock Token", "0000000000000001",
                                               "Tarnwell Test", "Mock", "", "", path}}));
        EXPECT_EQ(result.messages, Texts{});
        EXPECT_EQ(result.errors, Texts{});
    }
}

// What cannot be read becomes an error of its provider or slot; the scan goes on with the next
// provider, here SoftHSM, whose tokens are still listed.
TEST_F(TokenScanTest, UnreadableSlotsAndTokensAreErrors) {
    struct Case {
        const char* scenario;
        std::string error;  // "{mock}" stands for the mock's path
    };
    const Case cases[] = {
        {"rv.C_GetSlotList=0x30\n", "{mock} için slot okunamadı: C_GetSlotList rv=0x30"},
        {"slot_id=9\nrv.C_GetTokenInfo=0xE0\n",
         "Slot 9 token bilgisi alınamadı: C_GetTokenInfo rv=0xE0"},
        {"slot_id=9\nrv.C_GetTokenInfo=0x80000001\n",
         "Slot 9 token bilgisi alınamadı: C_GetTokenInfo rv=0x80000001"},
        {"slot_id=9\nmissing=C_GetTokenInfo\n",
         "Slot 9 token bilgisi alınamadı: C_GetTokenInfo fonksiyonu yok"},
        // The binding came through C_GetInterface; the scan asks C_GetFunctionList itself.
        {"slot_id=9\nrv.C_GetFunctionList=0x6\n",
         "Slot 9 token bilgisi alınamadı: fonksiyon listesi alınamadı"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.scenario);
        scenario(test.scenario);
        empty_lib_folder();
        const std::string mock = add(MOCK_PKCS11_MODULE, "libmock-");
        add(test_support::SoftHsm::module(), "libsofthsm2-");
        const auto result = corvane::scan_tokens(discover());

        std::string error = test.error;
        if (error.starts_with("{mock}")) {
            error.replace(0, 6, mock);
        }
        EXPECT_EQ(result.errors, Texts{error});
        EXPECT_EQ(result.messages, Texts{});
        ASSERT_TRUE(result.data);
        Texts labels;
        for (const TokenSlotInfo& token : *result.data) {
            labels.push_back(token.label);
        }
        EXPECT_THAT(labels, testing::UnorderedElementsAre("Kisisel Kart", "Kurum Karti",
                                                          "Muhur Karti", ""));
    }
}

TEST_F(TokenScanTest, NoProvidersGiveAnEmptyScan) {
    const auto result = corvane::scan_tokens({});
    EXPECT_EQ(result.data, std::vector<TokenSlotInfo>{});
    EXPECT_EQ(result.messages, Texts{});
    EXPECT_EQ(result.errors, Texts{});
}

}  // namespace
