/*
 * Checks the tokens that the other card tests build on, by asking outside tools and the product's
 * certificate functions what they hold. One SoftHsm is built for the whole suite and shared by its
 * tests, which read objects and sign but change nothing on the tokens. pkcs11_tool shows what is
 * stored on a token, while the key records kept by the fixture give the expected certificate bytes
 * and public key files. The signature test closes the loop: a private key on the token signs and
 * openssl verifies with the exported public key.
 */
#include "softhsm_token.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/certificate_subject.hpp"
#include "corvane/certificate_text.hpp"
#include "corvane/certificate_usage.hpp"
#include "corvane/x509_certificate.hpp"
#include "temp_folder.hpp"

namespace {

using test_support::SoftHsm;

// The tokens are made once before the first test and dropped after the last, so a test that
// altered or deleted an object would affect those that run after it.
class SoftHsmTokens : public testing::Test {
  protected:
    static void SetUpTestSuite() { hsm_ = test_support::make_standard_tokens(); }
    static void TearDownTestSuite() { hsm_.reset(); }

    static std::unique_ptr<SoftHsm> hsm_;
};
std::unique_ptr<SoftHsm> SoftHsmTokens::hsm_;

// "<kind> <id> <label>" for each object in pkcs11-tool's listing, sorted.
std::vector<std::string> listed_objects(const std::string& listing) {
    // Kind and label are remembered from earlier lines, and an entry is added when the ID line
    // arrives. This relies on each object printing its heading first, then its label, then its ID.
    std::vector<std::string> objects;
    std::istringstream lines(listing);
    std::string line;
    std::string kind;
    std::string label;
    // Matching by prefix lets the rest of a heading, such as a key size, vary without changing the
    // result.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"Private Key Object; RSA", "private-RSA"},
        {"Private Key Object; EC", "private-EC"},
        {"Public Key Object; RSA", "public-RSA"},
        {"Public Key Object; EC", "public-EC"},
        {"Certificate Object;", "certificate"}};
    while (std::getline(lines, line)) {
        for (const auto& [prefix, name] : kinds) {
            if (line.starts_with(prefix)) {
                kind = name;
            }
        }
        if (line.starts_with("  label:")) {
            // The prefix "  label:" is 8 characters long, so the search for the value starts right
            // behind it and skips the padding. Spaces inside the label are kept.
            label = line.substr(line.find_first_not_of(' ', 8));
        }
        if (line.starts_with("  ID:")) {
            // The ID prefix is 5 characters long. A certificate heading, then the label "Nitelikli
            // İmza", then ID 01 gives "certificate 01 Nitelikli İmza".
            objects.push_back(kind + " " + line.substr(line.find_first_not_of(' ', 5)) + " " +
                              label);
        }
    }
    // Sorting makes the result independent of the order in which the tool lists objects.
    std::ranges::sort(objects);
    return objects;
}

TEST_F(SoftHsmTokens, ListObjectsShowsEachKeyUnderItsIdAndLabel) {
    // Each list must be written in sorted byte order, since it is compared with sorted output:
    // "certificate" comes before "private-EC", and that before "private-RSA".
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"Kisisel Kart",
         {"certificate 01 Nitelikli İmza", "certificate 02 Kimlik Doğrulama",
          "private-EC 02 Kimlik Doğrulama", "private-RSA 01 Nitelikli İmza",
          "public-EC 02 Kimlik Doğrulama", "public-RSA 01 Nitelikli İmza"}},
        {"Kurum Karti",
         {"certificate 03 Anahtar Kullanımı Yok", "private-EC 03 Anahtar Kullanımı Yok",
          "public-EC 03 Anahtar Kullanımı Yok"}},
        {"Muhur Karti",
         {"certificate 04 Kurum Mühürü", "private-EC 04 Kurum Mühürü",
          "public-EC 04 Kurum Mühürü"}},
    };
    for (const auto& [label, objects] : expected) {
        const auto& token = hsm_->token(label);
        // The login is needed for the private keys: a PKCS#11 token hides private objects from a
        // session that has not logged in.
        const auto run = hsm_->pkcs11_tool(
            {"--slot", token.slot_id, "--login", "--pin", token.user_pin, "--list-objects"});
        ASSERT_EQ(run.status.code, 0) << run.err;
        EXPECT_EQ(listed_objects(run.out), objects) << label;
    }
}

TEST_F(SoftHsmTokens, TokensLiveInTheFixtureFolderOnly) {
    std::vector<std::string> seen;
    for (const auto& token : hsm_->tokens()) {
        EXPECT_FALSE(token.serial.empty()) << token.label;
        seen.push_back(token.slot_id);
    }
    // unique only compares neighbours, so equal slot numbers must first be brought together.
    std::ranges::sort(seen);
    // The returned range starts where the leftover elements begin. For slots 5, 5, 9 that is the
    // third position and the check fails; without repeats it is the end.
    EXPECT_EQ(std::ranges::unique(seen).begin(), seen.end()) << "slot numbers repeat";

    // A default-made directory_iterator is the end marker, so this counts the direct entries of
    // the folder, one for each token.
    const auto count = std::distance(std::filesystem::directory_iterator(hsm_->folder() / "tokens"),
                                     std::filesystem::directory_iterator());
    EXPECT_EQ(count, 3);
    const auto environment = hsm_->environment();
    // SoftHSM finds its configuration through this variable, so programs started with this
    // environment use the fixture's tokens and not those of the machine.
    EXPECT_NE(std::ranges::find(environment, "SOFTHSM2_CONF=" + hsm_->config_file().string()),
              environment.end());
}

TEST_F(SoftHsmTokens, CertificateObjectsHoldTheFixtureCertificates) {
    const test_support::TempFolder scratch;
    for (const auto& token : hsm_->tokens()) {
        for (const auto& key : token.keys) {
            // Slot and ID together name the file, so no certificate overwrites another.
            const auto file = scratch / (token.slot_id + "-" + key.request.id + ".der");
            const auto run =
                hsm_->pkcs11_tool({"--slot", token.slot_id, "--read-object", "--type", "cert",
                                   "--id", key.request.id, "--output-file", file.string()});
            ASSERT_EQ(run.status.code, 0) << run.err;
            const std::string read = test_support::read_file(file);
            // The file was read into a string, so its characters are turned into bytes before the
            // exact comparison with the DER the fixture kept.
            EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), key.certificate_der)
                << key.request.label;
        }
    }
}

// What the card tests rely on, read back with the product's own certificate functions.
TEST_F(SoftHsmTokens, CertificatesCarryTheDocumentedContent) {
    struct Expected {
        const char* token;
        const char* id;
        const char* subject;
        const char* key_type;
        bool signs;
        // Empty when no owner can be named, which differs from an owner with an empty name.
        std::optional<std::string> owner;
        const char* id_number;
    };
    // The ID numbers appear without their prefixes: TCKN12345678901 gives 12345678901. Row 03
    // carries both an organizationIdentifier and a serialNumber, and the organization's 1234567890
    // is the one expected. Row 04 keeps its leading zero because the number is handled as text.
    const std::vector<Expected> expected = {
        {"Kisisel Kart", "01", "C=TR, serialNumber=TCKN12345678901, CN=Çağrı Işık Öztürk", "RSA",
         true, "Çağrı Işık Öztürk", "12345678901"},
        {"Kisisel Kart", "02", "C=TR, serialNumber=TCKN12345678901, CN=Çağrı Işık Öztürk", "EC",
         true, "Çağrı Işık Öztürk", "12345678901"},
        {"Kurum Karti", "03",
         "C=TR, O=Örnek Kurum A.Ş., organizationIdentifier=VATTR-1234567890, "
         "serialNumber=TCKN10987654321, CN=Deniz Yılmaz",
         "EC", false, "Deniz Yılmaz", "1234567890"},
        // A BMPString common name names no owner.
        {"Muhur Karti", "04",
         "C=TR, organizationIdentifier=NTRTR-0123456789, CN=Şirket Mühürü İğdır", "EC", true,
         std::nullopt, "0123456789"},
    };
    for (const auto& e : expected) {
        const auto& key = hsm_->token(e.token).key(e.id);
        const auto certificate = corvane::parse_certificate(key.certificate_der);
        ASSERT_TRUE(certificate) << e.id;
        // X509_get_subject_name returns a pointer into the certificate, which stays the owner; the
        // certificate must outlive the use and the name must not be freed.
        EXPECT_EQ(corvane::name_text(X509_get_subject_name(certificate.get())), e.subject);
        EXPECT_EQ(corvane::name_text(X509_get_issuer_name(certificate.get())),
                  "C=TR, O=Tarnwell Test, CN=Tarnwell Test Kök SM");
        // The day is padded to two places, hence the two spaces before the 7.
        EXPECT_EQ(corvane::validity_text(X509_get0_notAfter(certificate.get())),
                  "Mar  7 09:05:00 2036 +00:00");
        EXPECT_EQ(corvane::key_type_text(*certificate), e.key_type) << e.id;
        EXPECT_EQ(corvane::is_signing_capable(*certificate), e.signs) << e.id;
        EXPECT_EQ(corvane::owner_common_name(*certificate), e.owner) << e.id;
        EXPECT_EQ(corvane::owner_id_number(*certificate), e.id_number) << e.id;
    }
}

// The exported public keys verify what the token's private keys sign.
TEST_F(SoftHsmTokens, PublicKeysVerifyTokenSignatures) {
    const test_support::TempFolder scratch;
    const auto data = scratch / "data";
    const auto digest = scratch / "digest";
    test_support::write_file(data, "imzalanacak belge");
    const auto openssl = [&](const std::vector<std::string>& arguments) {
        return test_support::run_program(test_support::find_tool("openssl"), arguments,
                                         hsm_->environment());
    };
    // -binary writes the raw 32 bytes of the SHA-256 digest; the default output is hex text, which
    // could not be signed as a digest.
    ASSERT_EQ(
        openssl({"dgst", "-sha256", "-binary", "-out", digest.string(), data.string()}).status.code,
        0);
    for (const auto& token : hsm_->tokens()) {
        for (const auto& key : token.keys) {
            // SoftHSM hashes for RSA; for EC it only signs a digest given to it.
            const bool rsa = key.request.kind == test_support::KeyKind::Rsa2048;
            // Named by ID alone, which works because the IDs 01 to 04 do not repeat across the
            // tokens.
            const auto signature = scratch / (key.request.id + ".sig");
            // For RSA the mechanism includes the hashing and gets the document; for EC it gets the
            // finished digest. The openssl format matters for EC, where the signature must be a
            // DER sequence and not the two bare numbers side by side.
            const auto signed_run = hsm_->pkcs11_tool(
                {"--slot", token.slot_id, "--login", "--pin", token.user_pin, "--sign", "--id",
                 key.request.id, "-m", rsa ? "SHA256-RSA-PKCS" : "ECDSA", "--signature-format",
                 "openssl", "--input-file", (rsa ? data : digest).string(), "--output-file",
                 signature.string()});
            ASSERT_EQ(signed_run.status.code, 0) << signed_run.err;
            // openssl hashes the document itself in both cases, so an EC signature passes only if
            // the digest signed above belongs to the same data.
            const auto verified =
                openssl({"dgst", "-sha256", "-verify", key.public_key_file.string(), "-signature",
                         signature.string(), data.string()});
            EXPECT_EQ(verified.out, "Verified OK\n") << key.request.label << verified.err;
        }
    }
}

}  // namespace
