// Signing a digest with a token key, in process: SoftHSM for what a real card does (signatures
// are checked here with OpenSSL, not with the product's own check), the mock module for the
// card's refusals and for what reaches the module.
#include "corvane/card_signing.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "corvane/openssl_owner.hpp"
#include "corvane/pkcs11_attributes.hpp"
#include "corvane/pkcs11_objects.hpp"
#include "corvane/private_key.hpp"
#include "corvane/signing_certificate.hpp"
#include "corvane/slot_id.hpp"
#include "corvane/slot_provider.hpp"
#include "corvane/user_session.hpp"
#include "module_fixture.hpp"
#include "run_program.hpp"
#include "signing_samples.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"

// Readable failures: the texts, and whether data came back.
namespace corvane {
// Sits in namespace corvane because GoogleTest finds PrintTo by argument-dependent lookup on the
// result type; in the unnamed namespace below it would not be picked up. The data is reported as
// present or none and not printed, so a new Data type needs no printer of its own.
template <class Data>
void PrintTo(const OperationResult<Data>& result, std::ostream* out) {
    *out << "{data: " << (result.data ? "present" : "none") << ", messages: [";
    for (const auto& text : result.messages) {
        *out << '"' << text << "\" ";
    }
    *out << "], errors: [";
    for (const auto& text : result.errors) {
        *out << '"' << text << "\" ";
    }
    *out << "]}";
}
}  // namespace corvane

namespace {

namespace fs = std::filesystem;
namespace p11 = corvane::pkcs11;
using Bytes = std::vector<std::uint8_t>;
using corvane::EcdsaSignatureOwner;
using corvane::KeyContextOwner;
using corvane::LoadedProvider;
using corvane::SignatureData;
using corvane::X509Owner;
using test_support::called_in_order;
using test_support::KeyKind;
using test_support::SoftHsmToken;
using Providers = std::vector<LoadedProvider>;

// Compared letter for letter, both with SoftHSM's refusal of a PIN and with the mock's, so the two
// ways to a wrong PIN must end in the same sentence.
constexpr const char* kWrongPin =
    "Girdiğiniz PIN (şifre) hatalı. Lütfen kontrol edip tekrar deneyiniz.";
// The answer when the card did sign but the signature does not belong to the certificate. The
// Mismatch token provokes it with real keys, the mock with a scripted signature.
constexpr const char* kUnverified =
    "Kartın ürettiği imza sertifika ile doğrulanamadı; anahtar ile sertifika eşleşmiyor.";

// ---- Independent checks of a card's signature ----

KeyContextOwner public_key_context(const Bytes& certificate) {
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a local cursor.
    const unsigned char* cursor = certificate.data();
    const X509Owner x509(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
    // X509_get0_pubkey lends the key without a reference, but the new context takes its own, so
    // the context stays usable after x509 is freed on return. A certificate that does not parse
    // gives a null context, which both callers test for.
    return KeyContextOwner(x509 ? EVP_PKEY_CTX_new(X509_get0_pubkey(x509.get()), nullptr)
                                : nullptr);
}

// What an RSA PKCS#1 v1.5 signature carries, opened with the certificate's public key.
Bytes rsa_recovered(const Bytes& certificate, const Bytes& signature) {
    const KeyContextOwner context = public_key_context(certificate);
    std::size_t length = 0;
    // No digest algorithm is set on the context. OpenSSL therefore strips just the padding and
    // hands back the whole DigestInfo; with one set it would check and remove that prefix, and the
    // test could not see it. The call with a null buffer asks for the room needed.
    if (!context || EVP_PKEY_verify_recover_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(context.get(), nullptr, &length, signature.data(),
                                signature.size()) != 1) {
        // An empty result stands for every failure. The expected values are a DigestInfo plus a
        // digest and so not empty, which makes the caller's comparison fail.
        return {};
    }
    Bytes recovered(length);
    if (EVP_PKEY_verify_recover(context.get(), recovered.data(), &length, signature.data(),
                                signature.size()) != 1) {
        return {};
    }
    // The first call gave an upper bound, 256 bytes for a 2048-bit key. The second sets the real
    // length, such as 19 + 32 = 51 bytes for a 32-byte digest, and the rest of the buffer must go
    // before the exact comparison.
    recovered.resize(length);
    return recovered;
}

// Whether a PKCS#11 ECDSA signature (r‖s) verifies over `digest`.
bool ecdsa_verifies(const Bytes& certificate, const Bytes& digest, const Bytes& signature) {
    // PKCS#11 gives r and s side by side at equal width: for P-256, 64 bytes split into 32 and 32.
    // EVP_PKEY_verify wants the DER structure instead, so the two halves are repacked below.
    const int half = static_cast<int>(signature.size() / 2);
    EcdsaSignatureOwner sig(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes over both numbers, so they are released with sig and must not be freed
    // here.
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(signature.data(), half, nullptr),
                   BN_bin2bn(signature.data() + half, half, nullptr));
    // A null pointer makes i2d_ECDSA_SIG allocate the output itself, which is why it is given back
    // with OPENSSL_free at the end.
    unsigned char* der = nullptr;
    const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
    const KeyContextOwner context = public_key_context(certificate);
    // The length is tested first because a negative one would turn huge in the cast.
    // EVP_PKEY_verify answers 0 for a mismatch and a negative number for an error, so nothing but
    // 1 counts as verified. No digest algorithm is set: the bytes are verified as they stand, not
    // hashed again.
    const bool verified = der_length > 0 && context && EVP_PKEY_verify_init(context.get()) == 1 &&
                          EVP_PKEY_verify(context.get(), der, static_cast<std::size_t>(der_length),
                                          digest.data(), digest.size()) == 1;
    OPENSSL_free(der);
    return verified;
}

// A repeatable pattern, not the hash of anything: 3, 10, 17 and so on, wrapping at a byte, so
// index 36 gives 255 and index 37 gives 262 - 256 = 6. Neighbouring bytes differ, so a digest that
// is shifted, cut or reordered on its way to the card shows up.
Bytes digest_of(std::size_t length) {
    Bytes digest(length);
    for (std::size_t i = 0; i < length; ++i) {
        digest[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return digest;
}

// Meant for the hex constants of this file: the decoded value is taken without a check, so the
// text must be valid hex.
Bytes unhex(const std::string& text) {
    return *common::hex_decode(text);
}

// Text that is not Base64 becomes an empty signature, so the test fails at its comparison and
// shows it, instead of stopping on an absent value.
Bytes base64_bytes(const std::string& text) {
    return common::base64_decode(text).value_or(Bytes{});
}

// A self-signed EC certificate made with the openssl tool, DER; `key_usage` "" for none.
Bytes make_certificate(const fs::path& folder, const std::string& name,
                       const std::string& key_usage) {
    // The key and the certificate stay in the folder as name.key and name.der. Callers count on
    // that: the mock is given the path of the .der file, and foreign_certificate() reads it again
    // later. Two certificates in one folder therefore need different names.
    std::vector<std::string> arguments =
        test_support::self_signed_ec_request(folder / (name + ".key"), folder / (name + ".der"));
    arguments.insert(arguments.end(), {"-outform", "DER", "-subj", "/CN=" + name, "-days", "30"});
    // Leaving the extension out is a case of its own: a certificate without keyUsage is one the
    // product skips as not allowed to sign.
    if (!key_usage.empty()) {
        arguments.insert(arguments.end(), {"-addext", "keyUsage=" + key_usage});
    }
    const auto run = test_support::run_program(test_support::find_tool("openssl"), arguments,
                                               test_support::environment_with({}));
    // A default ExitStatus is the successful one. The throw ends the test with the tool's own
    // error text, where going on would fail later on a missing or stale file.
    if (run.status != common::ExitStatus{}) {
        throw std::runtime_error("openssl req failed:\n" + run.err);
    }
    const std::string der = test_support::read_file(folder / (name + ".der"));
    return Bytes(der.begin(), der.end());
}

// Compares whole lines of the call log, so counting C_Sign leaves out C_SignInit. A substring
// search would mix the two up.
std::size_t count_calls(const std::string& calls, const std::string& name) {
    std::istringstream lines(calls);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        count += line == name ? 1 : 0;
    }
    return count;
}

// ---- Fixture ----

enum class TokenKind { Rsa, Ec, AuthenticationFirst, Mismatch };

// Runs sign_with_token and its steps against two kinds of module: a real SoftHSM shared by the
// suite, and the scripted mock that the base fixture makes per scenario. A SoftHSM test first
// calls token() for the card it needs and then softhsm(), because discovery has to come after the
// token exists. Mock tests put a scenario together from text lines, then read calls() to see what
// reached the module.
class CardSigningTest : public test_support::ModuleFixture {
  protected:
    // The order matters: softhsm_path() reads hsm_, so the object comes first, and its settings
    // are exported to this process before any test loads the module, since signing happens in this
    // process. The copy goes to a folder holding nothing else, so discovery of that folder finds
    // this one module under a path the tests can predict in messages.
    static void SetUpTestSuite() {
        hsm_ = std::make_unique<test_support::SoftHsm>();
        hsm_->export_to_this_process();
        fs::create_directories(hsm_->folder() / "lib");
        fs::copy_file(test_support::SoftHsm::module(), softhsm_path());
    }
    static void TearDownTestSuite() {
        // The map holds bare pointers to tokens obtained from hsm_, so it is emptied before hsm_
        // goes.
        tokens_.clear();
        hsm_.reset();
    }
    static fs::path softhsm_path() { return hsm_->folder() / "lib" / "libsofthsm2.so"; }

    // Made on first use: building tokens costs seconds, and each test runs in its own process.
    static const SoftHsmToken& token(TokenKind kind) {
        if (const auto made = tokens_.find(kind); made != tokens_.end()) {
            return *made->second;
        }
        // The right side of an assignment is evaluated first, so when make_token throws, no null
        // entry is left in the map for a later call to find and dereference.
        return *(tokens_[kind] = &make_token(kind));
    }

    // Each token has its own user PIN and its own CKA_IDs, and the tests look keys up by those
    // IDs, such as key("11") for the RSA card. Changing an ID here means changing it in the tests
    // as well. The braces passed to add_key hold the ID, the label, the key kind, the subject and
    // the key usage, in that order.
    static SoftHsmToken& make_token(TokenKind kind) {
        const std::string person = "/C=TR/serialNumber=TCKN12345678901/CN=Ayşe Kaya";
        switch (kind) {
            case TokenKind::Rsa: {
                SoftHsmToken& made = hsm_->add_token("RSA Kart", "87654321", "112233");
                hsm_->add_key(made, {"11", "Nitelikli İmza", KeyKind::Rsa2048, person,
                                     "critical,nonRepudiation"});
                return made;
            }
            case TokenKind::Ec: {
                SoftHsmToken& made = hsm_->add_token("EC Kart", "87654321", "445566");
                hsm_->add_key(made, {"21", "Kimlik Doğrulama", KeyKind::EcP256, person,
                                     "critical,digitalSignature"});
                return made;
            }
            case TokenKind::AuthenticationFirst: {
                // As national ID cards come: the authentication pair first and with the lower
                // CKA_ID, so neither the module's order nor the IDs' lead to the qualified one.
                SoftHsmToken& made = hsm_->add_token("Kimlik Karti", "87654321", "192837");
                hsm_->add_key(made, {"01", "Kimlik Doğrulama", KeyKind::EcP256, person,
                                     "critical,digitalSignature"});
                hsm_->add_key(made, {"02", "Nitelikli İmza", KeyKind::Rsa2048, person,
                                     "critical,nonRepudiation"});
                return made;
            }
            case TokenKind::Mismatch: {
                // The key's own certificate may not sign; the one that may belongs to another key
                // but sits under this key's CKA_ID.
                SoftHsmToken& made = hsm_->add_token("Uyumsuz Kart", "87654321", "778899");
                hsm_->add_key(made, {"31", "Kendi Sertifikası", KeyKind::EcP256, person, ""});
                // Only the certificate goes onto the token. Its private key stays in the folder,
                // so the card has no means of making a signature this certificate would verify.
                make_certificate(hsm_->folder(), "Yabanci", "critical,digitalSignature");
                // After this the key and both certificates share ID 31. A lookup by ID from the
                // foreign certificate thus leads to the token's own key: the card signs without
                // complaint, and the mistake shows only when the signature is checked against the
                // certificate.
                const auto written =
                    hsm_->pkcs11_tool({"--slot", made.slot_id, "--write-object",
                                       (hsm_->folder() / "Yabanci.der").string(), "--type", "cert",
                                       "--id", "31", "--label", "Yabancı"});
                if (written.status != common::ExitStatus{}) {
                    throw std::runtime_error("pkcs11-tool failed:\n" + written.err);
                }
                return made;
            }
        }
        // The switch has no default, so a compiler can warn about a kind that was added but not
        // handled. This line is reached just by a value outside the enum.
        throw std::logic_error("unknown token kind");
    }

    // Works only after token(TokenKind::Mismatch) has run, because making that token is what
    // writes the file.
    static Bytes foreign_certificate() {
        const std::string der = test_support::read_file(hsm_->folder() / "Yabanci.der");
        return Bytes(der.begin(), der.end());
    }

    // SoftHSM discovered alone, after the tokens the test needs are made.
    static Providers softhsm() { return discover(softhsm_path().parent_path()); }

    // A certificate file the mock hands out as an object's value.
    std::string mock_certificate(const std::string& name, const std::string& key_usage) {
        // The returned text is one line of a mock scenario and ends with a newline, so lines about
        // the same object can follow it: adding "id=0a\n" gives that certificate the CKA_ID 0a.
        // The file lives in the test's own folder and has to outlast the use of the mock.
        make_certificate(root_.path(), name, key_usage);
        return "certificate=" + (root_ / (name + ".der")).string() + "\n";
    }

    static std::unique_ptr<test_support::SoftHsm> hsm_;
    // Pointers and not copies: the tokens belong to hsm_, and a kind is entered here the first
    // time a test asks for it.
    static std::map<TokenKind, SoftHsmToken*> tokens_;
};
std::unique_ptr<test_support::SoftHsm> CardSigningTest::hsm_;
std::map<TokenKind, SoftHsmToken*> CardSigningTest::tokens_;

// An empty pin stands for the token's right one, so this helper cannot send an empty PIN. Tests of
// refusals pass a wrong PIN explicitly.
corvane::SignRequest slot_request(const SoftHsmToken& token, Bytes digest, const std::string& pin = "") {
    return test_support::card_sign_request(token.slot_id, pin.empty() ? token.user_pin : pin, std::move(digest));
}

// ---- Signing with the slot's key against SoftHSM ----

TEST_F(CardSigningTest, RsaSignatureCarriesTheDigestInfoOfTheDigestLength) {
    const SoftHsmToken& rsa = token(TokenKind::Rsa);
    const Providers providers = softhsm();
    struct Case {
        std::size_t length;
        const char* digest_info;  // DER prefix of RFC 8017, section 9.2
    };
    // The prefix depends on nothing but the digest's length. Its last byte is that length and its
    // second byte the length of all that follows: for 20 bytes, 0x14 is 20, and 0x21 is 33, the 13
    // prefix bytes left plus the 20 of the digest.
    const Case cases[] = {
        {20, "3021300906052b0e03021a05000414"},
        {32, "3031300d060960864801650304020105000420"},
        {48, "3041300d060960864801650304020205000430"},
        {64, "3051300d060960864801650304020305000440"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.length);
        const Bytes digest = digest_of(entry.length);
        const auto result = corvane::sign_with_token(providers, slot_request(rsa, digest));
        EXPECT_EQ(result.messages, std::vector<std::string>{"İmzalama başarılı"});
        EXPECT_EQ(result.errors, std::vector<std::string>{});
        ASSERT_TRUE(result.data);
        // std::get throws when the answer is of the other kind, so this line also checks that a
        // request naming no certificate gets the slot's certificate back along with the signature.
        const auto& answer = std::get<SignatureData::SlotCertificate>(result.data->value);
        EXPECT_EQ(answer.certificate, common::base64_encode(rsa.key("11").certificate_der));
        // The whole recovered block is compared, prefix and digest, 15 + 20 = 35 bytes in the
        // first case. A card given the bare digest, or the prefix of another hash, would fail here
        // although its signature is a proper RSA one.
        Bytes expected = unhex(entry.digest_info);
        expected.insert(expected.end(), digest.begin(), digest.end());
        EXPECT_EQ(rsa_recovered(rsa.key("11").certificate_der, base64_bytes(answer.signature)),
                  expected);
    }
}

// 33 is one byte past a supported length, so rounding or cutting to 32 would be noticed. The
// comparison takes in the whole result: the refusal carries its error alone, without the message
// about where the slot was found.
TEST_F(CardSigningTest, RsaRefusesADigestWithoutDigestInfoAndSignsAgainAfterwards) {
    const SoftHsmToken& rsa = token(TokenKind::Rsa);
    const Providers providers = softhsm();
    const auto refused = corvane::sign_with_token(providers, slot_request(rsa, digest_of(33)));
    EXPECT_EQ(refused, corvane::OperationResult<SignatureData>::failure(
                           "Desteklenmeyen özet uzunluğu: 33 bayt. RSA imzası için 20, 28, 32, 48 "
                           "veya 64 baytlık özet gönderin."));
    // The refused attempt left no login behind.
    const auto signed_now = corvane::sign_with_token(providers, slot_request(rsa, digest_of(32)));
    // In PKCS#11 a login belongs to the application and the token, not to one session. If the
    // refusal had skipped the logout, this second login would be answered with "already logged in"
    // and the signing would fail.
    EXPECT_EQ(signed_now.errors, std::vector<std::string>{});
    EXPECT_TRUE(signed_now.data);
}

TEST_F(CardSigningTest, EcSignatureIsOverTheDigestAsGiven) {
    const SoftHsmToken& ec = token(TokenKind::Ec);
    const Providers providers = softhsm();
    // 48 bytes are more than P-256 can take in. ECDSA uses the leftmost 32 on both the signing and
    // the verifying side, so the longer digest verifies too, provided it reached the card unhashed
    // and from its start.
    for (const std::size_t length : {32u, 48u}) {
        SCOPED_TRACE(length);
        const Bytes digest = digest_of(length);
        const auto result = corvane::sign_with_token(providers, slot_request(ec, digest));
        EXPECT_EQ(result.messages, std::vector<std::string>{"İmzalama başarılı"});
        EXPECT_EQ(result.errors, std::vector<std::string>{});
        ASSERT_TRUE(result.data);
        const auto& answer = std::get<SignatureData::SlotCertificate>(result.data->value);
        EXPECT_EQ(answer.certificate, common::base64_encode(ec.key("21").certificate_der));
        const Bytes signature = base64_bytes(answer.signature);
        // Independent of the digest's length: r and s are each filled up to the curve's 32 bytes.
        // ecdsa_verifies relies on this when it cuts the signature in half.
        EXPECT_EQ(signature.size(), 64u);  // r‖s of P-256
        EXPECT_TRUE(ecdsa_verifies(ec.key("21").certificate_der, digest, signature));
    }
}

TEST_F(CardSigningTest, WrongPinIsToldWithTheSlotAndTheRightOneStillWorks) {
    const SoftHsmToken& rsa = token(TokenKind::Rsa);
    const Providers providers = softhsm();
    const auto refused =
        corvane::sign_with_token(providers, slot_request(rsa, digest_of(32), "000000"));
    EXPECT_FALSE(refused.data);
    // Unlike a refusal after the login, a failed login keeps the message naming the slot and the
    // module, so the user can tell which card the PIN was tried on.
    EXPECT_EQ(refused.messages,
              std::vector<std::string>{"Slot " + rsa.slot_id + " " + softhsm_path().string() +
                                       " içinde bulundu"});
    EXPECT_EQ(refused.errors, std::vector<std::string>{kWrongPin});
    // Signs with the same loaded module straight after the refusal, so it also shows that the
    // failed attempt left neither a session nor a login state that hinders the next.
    EXPECT_TRUE(corvane::sign_with_token(providers, slot_request(rsa, digest_of(32))).data);
}

// ---- Signing with a named certificate ----

// Whichever order the module lists them in, each certificate signs with its own key.
TEST_F(CardSigningTest, NamedCertificateSignsWithTheKeyOfItsIdAndEchoesTheUuid) {
    const SoftHsmToken& two = token(TokenKind::AuthenticationFirst);
    const Providers providers = softhsm();
    for (const char* id : {"01", "02"}) {
        const auto& key = two.key(id);
        // The PEM text is sent with CRLF line ends, to show that the carriage returns disturb
        // neither the decoding nor the match with the card's certificate.
        std::string pem_crlf;
        for (const char c : key.certificate_pem) {
            pem_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        // The two forms a caller may send: PEM text together with a uuid, and plain Base64 of the
        // DER without one. Both must find the same certificate on the card.
        const std::pair<std::string, std::optional<std::string>> cases[] = {
            {pem_crlf, "f47ac10b-58cc-4372-a567-0e02b2c3d479"},
            {common::base64_encode(key.certificate_der), std::nullopt},
        };
        for (const auto& [certificate, uuid] : cases) {
            SCOPED_TRACE(std::string(id) + " " + certificate.substr(0, 30));
            const Bytes digest = digest_of(32);
            const auto result = corvane::sign_with_token(
                providers, test_support::card_sign_request(two.slot_id, two.user_pin, digest,
                                                           certificate, uuid));
            EXPECT_EQ(result.messages, std::vector<std::string>{"Sertifika ile imzalama başarılı"});
            EXPECT_EQ(result.errors, std::vector<std::string>{});
            ASSERT_TRUE(result.data);
            // A caller that names its certificate gets the other kind of answer: the signature and
            // the uuid it sent, where an absent uuid comes back as empty text.
            const auto& answer = std::get<SignatureData::CallerCertificate>(result.data->value);
            EXPECT_EQ(answer.uuid, uuid.value_or(""));
            const Bytes signature = base64_bytes(answer.signature);
            // The two keys are of different types, 01 on P-256 and 02 RSA, so a signature made
            // with the wrong one of them cannot pass the check chosen here.
            if (key.request.kind == KeyKind::Rsa2048) {
                EXPECT_EQ(common::hex_encode(rsa_recovered(key.certificate_der, signature)),
                          "3031300d060960864801650304020105000420" + common::hex_encode(digest));
            } else {
                EXPECT_TRUE(ecdsa_verifies(key.certificate_der, digest, signature));
            }
        }
    }
}

// The card of the issue everyone has: an authentication and a qualified signature certificate.
// Without a named certificate the qualified one signs; the window's choice signs with the chosen
// one and comes back like the slot's own certificate.
TEST_F(CardSigningTest, CardWithAuthenticationAndQualifiedCertificates) {
    const SoftHsmToken& card = token(TokenKind::AuthenticationFirst);
    const Providers providers = softhsm();
    const auto& authentication = card.key("01");
    const auto& qualified = card.key("02");
    const Bytes digest = digest_of(32);
    const std::string rsa_expected =
        "3031300d060960864801650304020105000420" + common::hex_encode(digest);

    // Names no certificate. Taking the first one listed, or the one with the lowest ID, would give
    // 01; the answer must carry 02, whose key usage marks it as the qualified one.
    const auto preferred = corvane::sign_with_token(providers, slot_request(card, digest));
    EXPECT_EQ(preferred.messages, std::vector<std::string>{"İmzalama başarılı"});
    EXPECT_EQ(preferred.errors, std::vector<std::string>{});
    ASSERT_TRUE(preferred.data);
    const auto& slot_answer = std::get<SignatureData::SlotCertificate>(preferred.data->value);
    EXPECT_EQ(slot_answer.certificate, common::base64_encode(qualified.certificate_der));
    EXPECT_EQ(common::hex_encode(
                  rsa_recovered(qualified.certificate_der, base64_bytes(slot_answer.signature))),
              rsa_expected);

    // Pointers into the token and not copies, because the comparison with &qualified below decides
    // by address which check applies.
    for (const auto* chosen : {&authentication, &qualified}) {
        SCOPED_TRACE(chosen->request.label);
        corvane::SignRequest request = slot_request(card, digest);
        // chosen_certificate is a field apart from the caller's certificate. It steers the choice
        // in the same way, but the answer keeps the slot's form and the slot's success message.
        request.chosen_certificate = common::base64_encode(chosen->certificate_der);
        const auto result = corvane::sign_with_token(providers, request);
        EXPECT_EQ(result.messages, std::vector<std::string>{"İmzalama başarılı"});
        ASSERT_TRUE(result.data);
        const auto& answer = std::get<SignatureData::SlotCertificate>(result.data->value);
        EXPECT_EQ(answer.certificate, common::base64_encode(chosen->certificate_der));
        const Bytes signature = base64_bytes(answer.signature);
        if (chosen == &qualified) {
            EXPECT_EQ(common::hex_encode(rsa_recovered(qualified.certificate_der, signature)),
                      rsa_expected);
        } else {
            EXPECT_TRUE(ecdsa_verifies(authentication.certificate_der, digest, signature));
        }
    }
}

TEST_F(CardSigningTest, NamedCertificateRefusals) {
    const SoftHsmToken& two = token(TokenKind::AuthenticationFirst);
    const Providers providers = softhsm();
    // A well-formed certificate that may sign but is on no card here, so the refusal comes from
    // the comparison with the slot and not from decoding or key usage.
    const Bytes elsewhere = test_support::certificate_der("Başka Kart", 7, "nonRepudiation");
    // The last two fail at different depths: one is plain text, the other has the PEM frame but a
    // '*' inside its body. Both get the same Base64 error, so the decoder must refuse a foreign
    // character and not skip over it.
    const std::pair<std::string, std::string> cases[] = {
        {common::base64_encode(elsewhere),
         "Gönderilen sertifika bu slot ile eşleşmiyor (id: " + two.slot_id + ")"},
        {"bu bir sertifika değil", "Sertifika Base64 formatına çevrilemedi"},
        {"-----BEGIN CERTIFICATE-----\nMIIB*x==\n-----END CERTIFICATE-----\n",
         "Sertifika Base64 formatına çevrilemedi"},
    };
    for (const auto& [certificate, error] : cases) {
        SCOPED_TRACE(certificate.substr(0, 30));
        EXPECT_EQ(
            corvane::sign_with_token(providers, test_support::card_sign_request(two.slot_id, two.user_pin, digest_of(32), certificate, "u-1")),
            corvane::OperationResult<SignatureData>::failure(error));
    }
}

// A key the fallbacks chose, or a certificate filed under the wrong key: the card signs, but the
// signature would never verify, so it is not handed out.
TEST_F(CardSigningTest, SignatureThatTheCertificateDoesNotVerifyIsNotReturned) {
    const SoftHsmToken& mismatch = token(TokenKind::Mismatch);
    const Providers providers = softhsm();
    const auto foreign = common::base64_encode(foreign_certificate());
    // Both requests arrive at the foreign certificate. Without a name, the key's own certificate
    // is passed over for its missing key usage and the foreign one is left; with a name, it is
    // asked for outright. Either way ID 31 leads to the token's own key, and the check after
    // signing has to stop the result.
    const std::optional<std::string> certificates[] = {std::nullopt, foreign};
    for (const auto& certificate : certificates) {
        SCOPED_TRACE(certificate ? "named" : "slot");
        EXPECT_EQ(corvane::sign_with_token(providers, test_support::card_sign_request(mismatch.slot_id, mismatch.user_pin, digest_of(32), certificate, "u-2")),
                  corvane::OperationResult<SignatureData>::failure(kUnverified));
    }
}

// ---- The shared steps ----

// A bare number names a slot of the first module, "{slot}@{tag}" one of the module with that tag;
// no other module is asked, so a slot number two modules share never reaches the wrong card.
TEST_F(CardSigningTest, SlotLookupParsesTheIdAndAsksOnlyTheNamedModule) {
    const SoftHsmToken& rsa = token(TokenKind::Rsa);
    // The first module cannot even list its slots. Any lookup that asks it leaves this error in
    // the result, which tells the failures below apart: those that asked it from those that did
    // not.
    Providers providers = mock("rv.C_GetSlotList=0x30\n");
    const std::string mock_path = providers.front().path;
    const Providers real = softhsm();
    // Appended behind the mock, so that the mock stays the first module, the one a bare number
    // refers to.
    providers.insert(providers.end(), real.begin(), real.end());
    const std::string softhsm_tag = corvane::module_tag(softhsm_path().string());
    // The cases below are built on this length: dropping one character must make the tag too
    // short, and sixteen letters A must be wrong for their upper case alone.
    ASSERT_EQ(softhsm_tag.size(), 16u);

    // Positions in the errors count from 1. In "12a" the letter is the 3rd character; in "++1" one
    // sign is allowed, so the 2nd is the fault; in "1@" with a bad tag the number given is that of
    // the '@', 2. 18446744073709551616 is 2 to the 64th, the smallest number that no longer fits.
    const std::pair<std::string, std::vector<std::string>> failures[] = {
        {"-1", {"Slot ID parse edilemedi: 1. konumda rakam olmayan karakter"}},
        {"12a", {"Slot ID parse edilemedi: 3. konumda rakam olmayan karakter"}},
        {"++1", {"Slot ID parse edilemedi: 2. konumda rakam olmayan karakter"}},
        {"", {"Slot ID parse edilemedi: boş metin"}},
        {"18446744073709551616", {"Slot ID parse edilemedi: sayı 64 bite sığmıyor"}},
        {"@" + softhsm_tag, {"Slot ID parse edilemedi: boş metin"}},
        {rsa.slot_id + "@", {"Slot ID parse edilemedi: " + std::to_string(rsa.slot_id.size() + 1) +
                                 ". konumdan sonra geçersiz modül etiketi"}},
        {"1@" + softhsm_tag.substr(1), {"Slot ID parse edilemedi: 2. konumdan sonra geçersiz modül etiketi"}},
        {"1@" + std::string(16, 'A'), {"Slot ID parse edilemedi: 2. konumdan sonra geçersiz modül etiketi"}},
        // The first module only; SoftHSM is not asked about a bare number.
        {rsa.slot_id,
         {mock_path + " için slot okunamadı: C_GetSlotList rv=0x30",
          "E-imza ile uyumlu herhangi bir kütüphane bulunamadı"}},
        {"987654@" + softhsm_tag, {"E-imza ile uyumlu herhangi bir kütüphane bulunamadı"}},
        {rsa.slot_id + "@" + std::string(16, '0'),
         {"E-imza ile uyumlu herhangi bir kütüphane bulunamadı"}},
    };
    for (const auto& [slot_id, errors] : failures) {
        SCOPED_TRACE(slot_id);
        const auto found = corvane::find_slot_provider(providers, slot_id);
        EXPECT_FALSE(found.data);
        EXPECT_EQ(found.messages, std::vector<std::string>{});
        EXPECT_EQ(found.errors, errors);
    }
    // The tag leads past the broken first module without asking it.
    fs::remove(call_log());
    // A single leading plus is accepted and does not come back: the message below names the slot
    // by its plain number.
    const auto found = corvane::find_slot_provider(providers, "+" + rsa.slot_id + "@" + softhsm_tag);
    ASSERT_TRUE(found.data);
    EXPECT_EQ(found.data->slot, std::stoul(rsa.slot_id));
    EXPECT_EQ(found.data->provider.path, softhsm_path().string());
    EXPECT_EQ(found.messages,
              std::vector<std::string>{"Slot " + rsa.slot_id + " " + softhsm_path().string() +
                                       " içinde bulundu"});
    EXPECT_EQ(found.errors, std::vector<std::string>{});
    // The log was removed just before this lookup, so the count covers it alone and not the
    // failing cases above.
    EXPECT_EQ(count_calls(calls(), "C_GetSlotList"), 0u);
}

// No token is asked for by name here, and 987654 is not a slot of the module. The lookup's own
// error must be the entire answer, with nothing added by later steps.
TEST_F(CardSigningTest, UnknownSlotIsAnsweredWithoutSigning) {
    const Providers providers = softhsm();
    EXPECT_EQ(corvane::sign_with_token(providers, test_support::card_sign_request("987654", "1234", digest_of(32))),
              corvane::OperationResult<SignatureData>::failure(
                  "E-imza ile uyumlu herhangi bir kütüphane bulunamadı"));
}

TEST_F(CardSigningTest, LoginRefusalsOfTheCardAreToldInTheUsersWords) {
    struct Case {
        const char* scenario;
        std::vector<std::string> extra_messages;
        const char* error;
    };
    // A mock told which PIN is right refuses 0000 by itself; the others force a return code or
    // take C_Login away. Wrong and locked PINs have sentences of their own. Whatever else goes
    // wrong shares one general sentence, and the technical detail goes to the messages.
    const Case cases[] = {
        {"pin=1234\n", {}, kWrongPin},
        {"rv.C_Login=0xA4\n",
         {},
         "E-imza PIN kodunuz bloke olmuştur. Lütfen PUK kodu ile kilidi açınız."},
        {"rv.C_Login=0x30\n",
         {"Oturum açma detaylı hatası: C_Login rv=0x30"},
         "Oturum açma sırasında cihaz kaynaklı bir hata oluştu. Lütfen e-imzanızı kontrol "
         "ediniz."},
        {"missing=C_Login\n",
         {"Oturum açma detaylı hatası: C_Login fonksiyonu yok"},
         "Oturum açma sırasında cihaz kaynaklı bir hata oluştu. Lütfen e-imzanızı kontrol "
         "ediniz."},
    };
    // Needed in every scenario although the login is what is tested: the certificate is chosen
    // before the login, so without one that may sign the request would end before C_Login.
    const std::string signer = mock_certificate("Imzaci", "critical,nonRepudiation");
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.scenario);
        const Providers providers = mock(signer + entry.scenario);
        const auto result = corvane::sign_with_token(providers, test_support::card_sign_request("1", "0000", digest_of(32)));
        // The order is part of the check: first where the slot was found, then the detail of the
        // failed login.
        std::vector<std::string> messages = {"Slot 1 " + providers.front().path +
                                             " içinde bulundu"};
        messages.insert(messages.end(), entry.extra_messages.begin(), entry.extra_messages.end());
        EXPECT_FALSE(result.data);
        EXPECT_EQ(result.messages, messages);
        EXPECT_EQ(result.errors, std::vector<std::string>{entry.error});
        EXPECT_EQ(count_calls(calls(), "C_Logout"), 0u);  // nothing to log out of
    }
}

// The certificate is chosen before the login: a request that cannot be served spends no PIN try.
TEST_F(CardSigningTest, RequestsWithoutAUsableCertificateNeverLogIn) {
    const std::string signer = mock_certificate("Imzaci", "critical,nonRepudiation");
    const std::string no_usage = mock_certificate("KullanimYok", "");
    const std::string elsewhere =
        common::base64_encode(test_support::certificate_der("Başka Kart", 9, "nonRepudiation"));
    struct Case {
        std::string scenario;
        std::optional<std::string> certificate;
        std::optional<std::string> chosen;
        std::vector<std::string> messages;
        std::string error;
    };
    // Each scenario has a private key, so the missing or unfit certificate is the one reason for
    // the refusal. The last two send the same stranger's certificate, once as the caller's own and
    // once as the window's choice, and must be refused alike.
    const Case cases[] = {
        {"private_key=0\n", std::nullopt, std::nullopt, {}, "Slot 1 içinde sertifika bulunamadı"},
        {no_usage + "private_key=0\n",
         std::nullopt,
         std::nullopt,
         {"Slot 1 sertifika imza yetkisi yok, atlandı"},
         "Slot 1 içinde imza yetkili sertifika bulunamadı"},
        {signer + "private_key=0\n",
         elsewhere,
         std::nullopt,
         {},
         "Gönderilen sertifika bu slot ile eşleşmiyor (id: 1)"},
        {signer + "private_key=0\n",
         std::nullopt,
         elsewhere,
         {},
         "Gönderilen sertifika bu slot ile eşleşmiyor (id: 1)"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.scenario);
        const Providers providers = mock(entry.scenario);
        corvane::SignRequest request =
            test_support::card_sign_request("1", "0000", digest_of(32), entry.certificate, "u-3");
        request.chosen_certificate = entry.chosen;
        const auto result = corvane::sign_with_token(providers, request);
        EXPECT_FALSE(result.data);
        EXPECT_EQ(result.messages, entry.messages);
        EXPECT_EQ(result.errors, std::vector<std::string>{entry.error});
        // This is the point of the test: cards count wrong PINs, and the 0000 sent here would use
        // up a try if the login came first.
        EXPECT_EQ(count_calls(calls(), "C_Login"), 0u) << calls();
    }
}

TEST_F(CardSigningTest, KeyChoiceByIdThenSignFlagThenFirst) {
    // The number after private_key is the key type, 0 for RSA and 3 for EC. The RSA key comes
    // first but may not sign, so a choice of the EC key shows that the ID or the sign flag decided
    // and not the position.
    const std::string keys = "private_key=0\nid=0a\nsign=0\nprivate_key=3\nid=0b\nsign=1\n";
    struct Case {
        std::string scenario;
        std::optional<Bytes> certificate_id;
        CK_KEY_TYPE chosen_type;
        std::vector<std::string> messages;
    };
    // The steps in order: 0b matches the second key by ID; 0c matches none, so the key with the
    // sign flag is taken; with no flag set either, the first key is, which is EC in that scenario.
    // Without a certificate ID the message about the failed match is absent. An unknown type such
    // as 0x30, printed as 48, is still chosen here and refused later, at signing.
    const Case cases[] = {
        {keys,
         Bytes{0x0b},
         CKK_EC,
         {"KeyType: KeyType { val: 3 }", "Sertifika CKA_ID ile eşleşen özel anahtar bulundu."}},
        {keys,
         Bytes{0x0c},
         CKK_EC,
         {"Sertifika CKA_ID'si ile eşleşen anahtar yok; CKA_SIGN/ilk anahtar yedegine "
          "düşülüyor.",
          "KeyType: KeyType { val: 3 }",
          "İmza yetkili (CKA_SIGN) özel anahtar bulundu (fallback)."}},
        {"private_key=3\nid=0a\nsign=0\nprivate_key=0\nsign=0\n",
         Bytes{0x0c},
         CKK_EC,
         {"Sertifika CKA_ID'si ile eşleşen anahtar yok; CKA_SIGN/ilk anahtar yedegine "
          "düşülüyor.",
          "KeyType: KeyType { val: 3 }",
          "CKA_ID/CKA_SIGN eşleşmedi; ilk geçerli özel anahtara düşüldü (fallback)."}},
        {"private_key=0x30\nsign=0\n",
         std::nullopt,
         0x30,
         {"KeyType: KeyType { val: 48 }",
          "CKA_ID/CKA_SIGN eşleşmedi; ilk geçerli özel anahtara düşüldü (fallback)."}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.scenario);
        const Providers providers = mock(entry.scenario);
        // select_private_key works on a session that is already logged in. user stays in scope
        // while the key is checked because it owns that session.
        auto user = corvane::open_user_session(providers, "1", "0000", corvane::PinSource::Window);
        ASSERT_TRUE(user.data);
        const auto key = corvane::select_private_key(user.data->session, entry.certificate_id);
        ASSERT_TRUE(key.data);
        EXPECT_EQ(key.data->key_type, entry.chosen_type);
        EXPECT_EQ(key.messages, entry.messages);
        EXPECT_EQ(key.errors, std::vector<std::string>{});
    }
}

// Every certificate that parses and may sign, in search order, with its CKA_ID and use; the
// qualified one is preferred wherever it stands.
TEST_F(CardSigningTest, SigningCertificatesAreThoseThatParseAndMaySign) {
    const std::string junk_file = (root_ / "junk.der").string();
    test_support::write_file(junk_file, "not a certificate");
    const std::string junk = "certificate=" + junk_file + "\n";
    const std::string no_usage = mock_certificate("KullanimYok", "");
    const std::string signer = mock_certificate("Imzaci", "critical,nonRepudiation");
    const std::string signer_file = (root_ / "Imzaci.der").string();
    // A signing certificate with one byte after it is something else that starts like one.
    const std::string padded_file = (root_ / "padded.der").string();
    // Adds one real zero byte: as a char it is appended, whereas a string literal "\0" would add
    // nothing. The DER in front is intact, so a parser that ignores what follows would accept the
    // file.
    test_support::write_file(padded_file, test_support::read_file(signer_file) + '\0');
    const std::string padded = "certificate=" + padded_file + "\n";

    const std::string authentication = mock_certificate("Kimlik", "critical,digitalSignature");
    // The order gives one message per object in the expected list, and it puts the qualified
    // certificate last, where picking the first would miss it. An empty id line yields no CKA_ID
    // at all, not an empty one.
    const Providers providers =
        mock(junk + padded + no_usage + authentication + "id=0a\n" + signer + "id=\n");
    const auto found = corvane::signing_certificates({providers.front(), 1});
    EXPECT_EQ(found.messages,
              (std::vector<std::string>{"Slot 1 sertifika parse edilemedi: too long",
                                        "Slot 1 sertifika parse edilemedi: sertifikanın ardından "
                                        "1 bayt fazla",
                                        "Slot 1 sertifika imza yetkisi yok, atlandı",
                                        "Slot 1 sertifika alındı", "Slot 1 sertifika alındı"}));
    EXPECT_EQ(found.errors, std::vector<std::string>{});
    const std::string authentication_der = test_support::read_file(root_ / "Kimlik.der");
    const std::string signer_der = test_support::read_file(signer_file);
    using corvane::CertificateUse;
    const std::vector<corvane::SigningCertificate> expected = {
        {Bytes(authentication_der.begin(), authentication_der.end()), Bytes{0x0a},
         CertificateUse::Authentication},
        {Bytes(signer_der.begin(), signer_der.end()), std::nullopt,
         CertificateUse::QualifiedSignature},
    };
    // Stops the test on a mismatch, because the lines after it dereference the data.
    ASSERT_EQ(found.data, expected);
    EXPECT_EQ(corvane::preferred_certificate(*found.data), expected.back());
    // With the authentication certificate alone, it is the preferred one: the preference orders
    // the candidates and does not exclude any.
    EXPECT_EQ(corvane::preferred_certificate(std::span(expected).first(1)), expected.front());

    using Found = corvane::OperationResult<std::vector<corvane::SigningCertificate>>;
    // Tells an empty slot from one whose certificates may not sign; the second keeps the message
    // about what was skipped. A module error, on starting the search or on reading an attribute,
    // ends the search with the failed function and its return code in place of a list.
    const std::pair<std::string, Found> failures[] = {
        {"", Found::failure("Slot 1 içinde sertifika bulunamadı")},
        {no_usage,
         {std::nullopt,
          {"Slot 1 sertifika imza yetkisi yok, atlandı"},
          {"Slot 1 içinde imza yetkili sertifika bulunamadı"}}},
        {signer + "rv.C_FindObjectsInit=0x91\n",
         Found::failure("Slot 1 sertifika aranamadı: C_FindObjectsInit rv=0x91")},
        {signer + "rv.C_GetAttributeValue=0x30\n",
         Found::failure("Slot 1 attribute alınamadı: C_GetAttributeValue rv=0x30")},
    };
    for (const auto& [scenario, expected_result] : failures) {
        SCOPED_TRACE(scenario);
        EXPECT_EQ(corvane::signing_certificates({mock(scenario).front(), 1}), expected_result);
    }
    // The mock refuses to open slot 2, so the failure comes before any search and names the slot
    // that was asked for.
    EXPECT_EQ(corvane::signing_certificates({providers.front(), 2}),
              Found::failure("Slot 2 session açılamadı: C_OpenSession rv=0x3"));
}

// ---- What reaches the module ----

TEST_F(CardSigningTest, EveryAttemptLogsOutAndRefusalsComeBeforeTheCard) {
    const std::string signer = mock_certificate("Imzaci", "critical,nonRepudiation");
    const std::string signer_der = test_support::read_file(root_ / "Imzaci.der");
    // Names the mock's own certificate in the request, so the named path gets past the certificate
    // match and as far as the signature.
    const std::string signer_base64 =
        common::base64_encode(Bytes(signer_der.begin(), signer_der.end()));
    const std::vector<std::string> none;
    struct Case {
        std::string scenario;
        std::optional<std::string> certificate;
        std::size_t digest_length;
        std::vector<std::string> messages;
        std::string error;
        std::vector<std::string> calls;  // in this order, others between them
    };
    // The expected calls show the shape of an attempt. In the first case the certificate search
    // closes its session before C_Login, and C_Logout follows the failed C_Sign. Where C_Sign
    // stands twice, the first call asks for the signature's length and the second fetches it. The
    // unsupported digest length, the unknown key type and the missing key are found after the
    // login, so a logout is still due.
    const Case cases[] = {
        {signer + "private_key=0\nrv.C_Sign=0x6\n",
         std::nullopt,
         32,
         none,
         "İmzalama hatası: C_Sign rv=0x6",
         {"C_FindObjectsInit", "C_CloseSession", "C_Login", "C_GetSessionInfo",
          "C_GetMechanismList", "C_SignInit", "C_Sign", "C_Logout"}},
        {signer + "private_key=0\nrv.C_SignInit=0x68\n",
         std::nullopt,
         32,
         none,
         "İmzalama hatası: C_SignInit rv=0x68",
         {"C_Login", "C_SignInit", "C_Logout"}},
        // The mock's scripted signature is no signature of the certificate's key.
        {signer + "private_key=0\n",
         std::nullopt,
         32,
         none,
         kUnverified,
         {"C_Login", "C_SignInit", "C_Sign", "C_Sign", "C_Logout"}},
        {signer + "id=07\nprivate_key=3\nid=07\n",
         signer_base64,
         32,
         none,
         kUnverified,
         {"C_OpenSession", "C_CloseSession", "C_Login", "C_FindObjectsInit", "C_SignInit",
          "C_Logout"}},
        {signer + "private_key=0\n",
         std::nullopt,
         33,
         none,
         "Desteklenmeyen özet uzunluğu: 33 bayt. RSA imzası için 20, 28, 32, 48 veya 64 baytlık "
         "özet gönderin.",
         {"C_Login", "C_Logout"}},
        // Told with the key choice that led to it.
        {signer + "private_key=0x30\n",
         std::nullopt,
         32,
         {"KeyType: KeyType { val: 48 }",
          "İmza yetkili (CKA_SIGN) özel anahtar bulundu (fallback)."},
         "Desteklenmeyen anahtar tipi: KeyType { val: 48 }",
         {"C_Login", "C_Logout"}},
        {signer,
         std::nullopt,
         32,
         none,
         "Private key bulunamadı, imza atılamaz.",
         {"C_Login", "C_Logout"}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.scenario);
        const Providers providers = mock(entry.scenario);
        const auto result =
            corvane::sign_with_token(providers, test_support::card_sign_request("1", "0000", digest_of(entry.digest_length), entry.certificate));
        EXPECT_FALSE(result.data);
        // Most cases drop the messages of the steps that went well. The unsupported key type keeps
        // them, since they tell which key was chosen and why.
        EXPECT_EQ(result.messages, entry.messages);
        EXPECT_EQ(result.errors, std::vector<std::string>{entry.error});
        const std::string log = calls();
        EXPECT_TRUE(called_in_order(log, entry.calls)) << log;
        // Exactly one: none would leave the token logged in for the whole process, and a second
        // would mean two places believe they own the login.
        EXPECT_EQ(count_calls(log, "C_Logout"), 1u) << log;
        // Balanced over both sessions of an attempt, the one for reading certificates and the one
        // for signing, on failing paths as well.
        EXPECT_EQ(count_calls(log, "C_OpenSession"), count_calls(log, "C_CloseSession")) << log;
        // The prefix picks out the two refusals the product makes by itself, the 33-byte digest
        // and key type 0x30. They must come before C_SignInit, which would start a signing
        // operation on the card that nothing then finishes.
        if (entry.error.starts_with("Desteklenmeyen")) {
            EXPECT_EQ(count_calls(log, "C_SignInit"), 0u) << log;
        }
    }
}

}  // namespace
