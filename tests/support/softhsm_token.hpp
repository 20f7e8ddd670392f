#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.hpp"
#include "temp_folder.hpp"

namespace test_support {

enum class KeyKind { Rsa2048, EcP256 };

// One key pair on a token: private key, public key and certificate objects share `id` and
// `label`. The certificate is issued by the fixture's test CA, valid from 1 Jan 2025 00:00:00 to
// 7 Mar 2036 09:05:00 UTC.
struct KeyRequest {
    std::string id;     // CKA_ID in hexadecimal, e.g. "01"
    std::string label;  // CKA_LABEL, UTF-8
    KeyKind kind = KeyKind::EcP256;
    std::string subject;    // openssl -subj form, UTF-8: "/C=TR/serialNumber=TCKN.../CN=..."
    std::string key_usage;  // OpenSSL form, e.g. "critical,nonRepudiation"; "" for no KeyUsage
    // OpenSSL's "default" string types: PrintableString where it fits, else T61String for
    // Latin-1 text, else BMPString. Otherwise UTF8String (C and serialNumber stay printable).
    bool bmp_strings = false;
};

// What the tests get to check a key's work with: certificate and public key, as bytes and files.
struct TokenKey {
    KeyRequest request;
    std::vector<std::uint8_t> certificate_der;
    std::string certificate_pem;
    std::string public_key_pem;
    std::filesystem::path certificate_file;  // PEM
    std::filesystem::path public_key_file;   // PEM, for `openssl pkeyutl -verify -pubin`
    std::filesystem::path private_key_file;  // PEM, the key that went into the token
};

struct SoftHsmToken {
    std::string label;
    std::string so_pin;
    std::string user_pin;
    std::string slot_id;  // decimal, as the card records write it
    std::string serial;   // as the token reports it
    std::vector<TokenKey> keys;

    [[nodiscard]] const TokenKey& key(std::string_view id) const;
};

// SoftHSM2 with its own configuration and token folder inside a temporary folder, and a small
// test CA. Set-up failures throw std::runtime_error with the failing command's output. Building
// tokens takes about a second, so make one set per test suite (SetUpTestSuite).
class SoftHsm {
  public:
    SoftHsm();

    [[nodiscard]] static std::filesystem::path module() {
        return "/usr/lib/softhsm/libsofthsm2.so";
    }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
    [[nodiscard]] std::filesystem::path config_file() const { return folder_ / "softhsm2.conf"; }
    [[nodiscard]] std::filesystem::path ca_certificate_file() const {
        return folder_ / "ca" / "ca.pem";
    }

    // This process's environment with SOFTHSM2_CONF naming our configuration, `changes` on top.
    [[nodiscard]] std::vector<std::string> environment(
        const std::map<std::string, std::optional<std::string>>& changes = {}) const;
    // Sets SOFTHSM2_CONF here, for tests that load the module in their own process.
    void export_to_this_process() const;

    SoftHsmToken& add_token(const std::string& label, const std::string& so_pin,
                            const std::string& user_pin);
    const TokenKey& add_key(SoftHsmToken& token, const KeyRequest& request);

    [[nodiscard]] const std::deque<SoftHsmToken>& tokens() const { return tokens_; }
    [[nodiscard]] const SoftHsmToken& token(std::string_view label) const;

    // pkcs11-tool with `--module` set and our environment.
    [[nodiscard]] ProgramRun pkcs11_tool(const std::vector<std::string>& arguments) const;

  private:
    ProgramRun run_checked(const std::string& tool,
                           const std::vector<std::string>& arguments) const;

    TempFolder folder_;
    std::deque<SoftHsmToken> tokens_;  // a deque keeps references to earlier tokens valid
};

// The tokens the card tests share (SO PIN "87654321" on each):
//   "Kisisel Kart", user PIN "123456":
//     01 "Nitelikli İmza"   RSA-2048, KeyUsage critical nonRepudiation,
//        subject C=TR, serialNumber=TCKN12345678901, CN=Çağrı Işık Öztürk (UTF8String)
//     02 "Kimlik Doğrulama" EC P-256, KeyUsage critical digitalSignature, the same subject
//   "Kurum Karti", user PIN "654321":
//     03 "Anahtar Kullanımı Yok" EC P-256, no KeyUsage, subject C=TR, O=Örnek Kurum A.Ş.,
//        organizationIdentifier=VATTR-1234567890, serialNumber=TCKN10987654321, CN=Deniz Yılmaz
//   "Muhur Karti", user PIN "246810":
//     04 "Kurum Mühürü" EC P-256, KeyUsage critical digitalSignature and nonRepudiation, subject
//        C=TR, organizationIdentifier=NTRTR-0123456789, CN=Şirket Mühürü İğdır (BMPString)
// Issuer of all: C=TR, O=Tarnwell Test, CN=Tarnwell Test Kök SM.
std::unique_ptr<SoftHsm> make_standard_tokens();

// The usual signing card the benchmarks use: a token `label` (SO PIN "87654321") with one
// RSA-2048 key 01 "Nitelikli İmza", KeyUsage critical nonRepudiation, subject
// C=TR, serialNumber=TCKN12345678901, CN=Deneme Kişi.
inline SoftHsmToken& add_signing_card(SoftHsm& hsm, const std::string& label,
                                      const std::string& user_pin) {
    auto& card = hsm.add_token(label, "87654321", user_pin);
    hsm.add_key(card, {.id = "01",
                       .label = "Nitelikli İmza",
                       .kind = KeyKind::Rsa2048,
                       .subject = "/C=TR/serialNumber=TCKN12345678901/CN=Deneme Kişi",
                       .key_usage = "critical,nonRepudiation"});
    return card;
}

// The full path of a program found through PATH (children are started without a PATH search).
std::filesystem::path find_tool(const std::string& name);

// The `openssl req` arguments that make a new EC P-256 key, unencrypted, in `key_file` and a
// self-signed certificate for it in `certificate_file`; callers add the subject, validity and
// the rest.
std::vector<std::string> self_signed_ec_request(const std::filesystem::path& key_file,
                                                const std::filesystem::path& certificate_file);

}  // namespace test_support
