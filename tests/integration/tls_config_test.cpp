/*
 * Checks load_tls_config from outside: the tests write real certificate and key files, make the
 * call, then compare the returned context or error and the log lines sent to stderr. Key forms
 * that load and failures are tables of named cases whose lambdas lay out the files, and one test
 * body runs each table. Files, environment and the stderr capture have to be in place before the
 * call, because the log is read back from that capture afterwards. HOME and XDG_DATA_HOME belong
 * to the whole process, so a guard object changes them and puts them back.
 */
#include "corvane/tls_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "log_capture.hpp"
#include "temp_folder.hpp"
#include "tls_test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;
using corvane::load_tls_config;
using test_support::events_at;
using test_support::Install;
using test_support::KeyPair;
using test_support::open_descriptors;
using test_support::Pki;
using test_support::read_file;
using test_support::rsa_pair;
using test_support::section;
using test_support::SocketFile;
using test_support::StderrCapture;
using test_support::TempFolder;
using test_support::tls_events;
using test_support::write_file;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// ---- load_tls_config: the success path ----

TEST(LoadTlsConfig, LogsEveryStepAndBuildsATls12And13ServerWithoutClientCertificates) {
    Pki pki;
    // The pair holds PEM text, not paths, so it can be written under localhost.pem and
    // localhost.key, the names that load_tls_config looks for.
    const KeyPair pair = rsa_pair(pki, "server");
    TempFolder folder;
    // app_root reached through a link: the resolved folder appears only in its own line.
    const fs::path real = folder / "Halden İmza Aracı";
    // Both names carry letters outside ASCII, and the real one has spaces too, so the test also
    // shows such paths reaching the file system and the log unchanged.
    const fs::path root = folder / "bağlantı";
    fs::create_directories(real / "certs");
    fs::create_directory_symlink(real, root);
    write_file(real / "certs" / "localhost.pem", pair.certificate);
    write_file(real / "certs" / "localhost.key", pair.key);

    // Begun after the files are laid out and before the call, so the text holds what the load logs
    // from its first line.
    const StderrCapture capture;
    const auto config = load_tls_config(root);

    ASSERT_TRUE(config) << config.error().full_text();
    // Built from the link: paths are expected in the log as the caller gave them, and just the
    // (mutlak) line shows the canonical path of the real folder.
    const std::string certs = (root / "certs").string();
    // ElementsAre fixes both count and order, so an added, dropped or moved log line fails here.
    // The order is the choice of folder, the paths, the existence checks, the certificate, the key
    // and then the success line.
    EXPECT_THAT(tls_events(capture.text()),
                ElementsAre("INFO [TLS] ================================================",
                            "INFO [TLS] load_tls_config: exe dizinine göre başlatılıyor.",
                            "INFO [TLS] Uygulama kök dizini (app_root): " + root.string(),
                            "INFO [TLS] Uygulama dizinindeki certs klasörü kullanılıyor (geliştirme "
                            "kurulumu); kullanıcının yerel TLS kimliğine bakılmıyor.",
                            "INFO [TLS] certs dizini              : " + certs,
                            "INFO [TLS] Sertifika (.pem) yolu     : " + certs + "/localhost.pem",
                            "INFO [TLS] Özel anahtar (.key) yolu  : " + certs + "/localhost.key",
                            "INFO [TLS] certs dizini (mutlak)     : " +
                                fs::canonical(real / "certs").string(),
                            "INFO [TLS] Sertifika (.pem) mevcut mu? : true",
                            "INFO [TLS] Özel anahtar (.key) mevcut mu? : true",
                            "INFO [TLS] Sertifika okunuyor: " + certs + "/localhost.pem",
                            "INFO [TLS] Sertifika yüklendi. Zincir uzunluğu: 1",
                            "INFO [TLS] Özel anahtar okunuyor: " + certs + "/localhost.key",
                            "INFO [TLS] Özel anahtar başarıyla yüklendi.",
                            "INFO [TLS] load_tls_config BAŞARILI. TLS yapılandırması hazır.",
                            "INFO [TLS] ================================================"));
    // Read back from OpenSSL's own context, so the check does not depend on how the options were
    // set. SSL_VERIFY_NONE on a server means that it does not ask for a client certificate.
    SSL_CTX* context = (*config)->native_handle();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(context), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_NONE);
}

// HOME and XDG_DATA_HOME for one test, as they were afterwards.
class UserDataFolder {
  public:
    // Saves and clears both variables, then sets HOME alone if a path is given. XDG_DATA_HOME
    // stays unset, so a value from the developer's session cannot redirect the data folder. With a
    // null home neither variable is left, which is the case of a user without a data folder.
    explicit UserDataFolder(const char* home) {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, as getenv's pointer refers to the environment
            // itself. nullopt marks a variable that was not set, which is different from one set
            // to an empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        if (home != nullptr) {
            ::setenv("HOME", home, 1);
        }
    }
    ~UserDataFolder() {
        // A variable that had a value gets it back, and one that had none is unset again. The
        // change is visible to the whole process, so other threads must not read the environment
        // meanwhile.
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }
    // A copy would restore the environment a second time when it is destroyed.
    UserDataFolder(const UserDataFolder&) = delete;
    UserDataFolder& operator=(const UserDataFolder&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LoadTlsConfig, WithoutFilesBesideTheProgramTheUsersOwnIdentityIsMadeOnceAndUsed) {
    TempFolder folder;
    // The folder "ev" does not exist yet: the test makes just "uygulama" below the temporary
    // folder, so the load has to create the path down to certs itself.
    const UserDataFolder user((folder / "ev").c_str());
    const fs::path root = folder / "uygulama";
    fs::create_directories(root);
    // With XDG_DATA_HOME unset the data folder is .local/share below HOME. The application's
    // folder in it is spelled in plain ASCII.
    const std::string certs = (folder / "ev/.local/share/Halden Imza Araci/certs").string();

    // Two loads with the same home: the first finds no localhost.pem, makes the identity and logs
    // a WARN; the second finds it still valid and logs an INFO. The capture is made inside the
    // loop, so one round's lines cannot satisfy the other's check.
    for (const bool first : {true, false}) {
        const StderrCapture capture;
        const auto config = load_tls_config(root);
        ASSERT_TRUE(config) << config.error().full_text();
        const auto events = tls_events(capture.text());
        EXPECT_THAT(events, testing::Contains("INFO [TLS] certs dizini              : " + certs));
        EXPECT_THAT(events, testing::Contains("INFO [TLS] Sertifika (.pem) yolu     : " + certs + "/localhost.pem"));
        // Matched by their start, since what follows varies from run to run, such as the end of
        // validity in the WARN line.
        EXPECT_THAT(events, testing::Contains(first ? StartsWith("WARN [TLS] Yeni yerel TLS kimliği oluşturuldu "
                                                                  "(sebep: localhost.pem yok); geçerlilik sonu ")
                                                     : StartsWith("INFO [TLS] Kullanıcının yerel TLS kimliği geçerli (")));
        EXPECT_THAT(events, testing::Contains("INFO [TLS] load_tls_config BAŞARILI. TLS yapılandırması hazır."));
    }
    EXPECT_FALSE(fs::exists(root / "certs")) << "nothing is written beside the program";
}

// ---- load_tls_config: key forms that load ----

struct KeyForm {
    const char* name;
    // The certificate and the .key text for it.
    std::function<KeyPair(Pki&)> make;
};

// GoogleTest finds this overload by the argument's type and prints the name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const KeyForm& form, std::ostream* out) {
    *out << form.name;
}

class KeyForms : public testing::TestWithParam<KeyForm> {};

// The load has to succeed as a whole, so the key is not merely parsed but also matches its
// certificate: a foreign key makes the load fail, as KeyOfAnotherCertificate shows.
TEST_P(KeyForms, Load) {
    Pki pki;
    const KeyPair pair = GetParam().make(pki);
    const Install install;
    install.write(pair.certificate, pair.key);

    const StderrCapture capture;
    const auto config = load_tls_config(install.root);

    ASSERT_TRUE(config) << config.error().full_text();
    const auto events = tls_events(capture.text());
    EXPECT_THAT(events, testing::Contains("INFO [TLS] Özel anahtar başarıyla yüklendi."));
    // A section passed over on the way to the usable key must not be reported as an error.
    EXPECT_THAT(events_at(events, "ERROR"), testing::IsEmpty());
}

// Returns paths, certificate first and key second, so that a case can read the key as it stands or
// have key_text rewrite it in another form.
std::pair<fs::path, fs::path> ec_certificate(Pki& pki) {
    const fs::path key = pki.ec_key("ec");
    return {pki.certificate("ec", key, "localhost", false), key};
}

// The last argument turns a case's name into part of the test's name, for example
// LoadTlsConfig/KeyForms.Load/RsaPkcs8. Names must therefore be unique in the table and made of
// ASCII letters and digits.
INSTANTIATE_TEST_SUITE_P(
    LoadTlsConfig, KeyForms,
    testing::Values(KeyForm{"RsaPkcs8", [](Pki& pki) { return rsa_pair(pki, "rsa"); }},
                    KeyForm{"RsaPkcs1",
                            [](Pki& pki) {
                                // Kept as a path, because the certificate is made for this key and
                                // key_text then rewrites the same key; -traditional asks openssl
                                // for PKCS#1 instead of PKCS#8.
                                const fs::path key = pki.rsa_key("rsa");
                                return KeyPair{
                                    read_file(pki.certificate("rsa", key, "localhost", false)),
                                    pki.key_text(key, {"-traditional"})};
                            }},
                    KeyForm{"EcSec1AfterParameters",
                            [](Pki& pki) {
                                // The key file is used just as ec_key wrote it, whereas the next
                                // case sends the same kind of key through key_text to get PKCS#8.
                                const auto [certificate, key] = ec_certificate(pki);
                                return KeyPair{read_file(certificate), read_file(key)};
                            }},
                    KeyForm{"EcPkcs8",
                            [](Pki& pki) {
                                const auto [certificate, key] = ec_certificate(pki);
                                return KeyPair{read_file(certificate), pki.key_text(key)};
                            }},
                    KeyForm{"CertificateFirstInTheKeyFile",
                            [](Pki& pki) {
                                KeyPair pair = rsa_pair(pki, "rsa");
                                // The key file now starts with a CERTIFICATE section, so the
                                // reader has to pass over sections that are not keys.
                                pair.key = pair.certificate + pair.key;
                                return pair;
                            }},
                    KeyForm{"EncryptedKeySkippedForThePlainOne",
                            [](Pki& pki) {
                                const auto [certificate, key] = ec_certificate(pki);
                                // One key in two forms in one file, the password-protected one
                                // first. load_tls_config is given no password, so it can succeed
                                // only by going on to the second.
                                return KeyPair{
                                    read_file(certificate),
                                    pki.key_text(key, {"-aes256", "-passout", "pass:gizli"}) +
                                        pki.key_text(key, {"-traditional"})};
                            }}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- load_tls_config: failures ----

struct Expected {
    // message is compared exactly, while causes and problems are matchers: a plain string there
    // demands equality, and StartsWith or HasSubstr leave room for OpenSSL's own wording.
    std::string message;
    std::vector<testing::Matcher<const std::string&>> causes;
    // The test gathers the WARN events first and appends the ERROR events, so a case with both has
    // to list them by level, not by time.
    std::vector<testing::Matcher<const std::string&>> problems;  // WARN and ERROR events, in order
    // Lines that must occur somewhere in the log, in whatever position. They show how far the load
    // got before it failed.
    std::vector<std::string> also_logged;
};

// The two functions run at different times: arrange before the load and expected after it, because
// the messages contain paths inside a temporary folder whose name is known only at run time.
struct ConfigFailure {
    const char* name;
    // Lays out the files; returns the app_root to load from.
    std::function<fs::path(Install&, Pki&)> arrange;
    // What comes back and what is logged, given the certs folder.
    std::function<Expected(const std::string& certs)> expected;
};

void PrintTo(const ConfigFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class ConfigFailures : public testing::TestWithParam<ConfigFailure> {};

TEST_P(ConfigFailures, ReturnTheirMessageAndCauseAndLogThem) {
    // No per-user data folder: a failure is never papered over by the user's own identity.
    const UserDataFolder no_user(nullptr);
    Pki pki;
    Install install;
    const fs::path root = GetParam().arrange(install, pki);
    // Not used further: making a context has OpenSSL initialise itself now, so descriptors it may
    // keep open are not blamed on the load.
    ssl::context warm(ssl::context::tls_server);
    const StderrCapture capture;
    // Counted after arrange, the OpenSSL start-up and the capture, which may hold descriptors of
    // their own. A different count after the call then points to load_tls_config.
    const std::size_t descriptors = open_descriptors();

    const auto config = load_tls_config(root);

    EXPECT_EQ(open_descriptors(), descriptors) << "a file was left open";
    ASSERT_FALSE(config);
    const Expected expected = GetParam().expected((root / "certs").string());
    EXPECT_EQ(config.error().message, expected.message);
    EXPECT_THAT(config.error().causes, testing::ElementsAreArray(expected.causes));
    const auto events = tls_events(capture.text());
    auto problems = events_at(events, "WARN");
    for (auto& error : events_at(events, "ERROR")) {
        problems.push_back(std::move(error));
    }
    EXPECT_THAT(problems, testing::ElementsAreArray(expected.problems));
    // The last logged problem has to end with the first cause, so the log and the returned error
    // give the same reason. Cases without a cause, such as KeyAbsent, pass over this.
    if (!config.error().causes.empty() && !problems.empty()) {
        EXPECT_THAT(problems.back(), testing::EndsWith(config.error().causes.front()));
    }
    for (const auto& line : expected.also_logged) {
        EXPECT_THAT(events, testing::Contains(line));
    }
    // The capitals belong to the final success line. The key's own line is spelled "başarıyla", so
    // a case that fails after the key was loaded does not trip this check.
    EXPECT_THAT(events, Not(testing::Contains(HasSubstr("BAŞARILI"))));
}

const std::string kNoFile = "Dosya ya da dizin bulunamadı (os error 2)";
// ENXIO, error 6, is what open gives for a Unix socket file. Taking away permission bits would not
// do, as they do not stop a test that runs as root.
const std::string kCannotOpen = "No such device or address (os error 6)";

// Starting point for cases that go on to spoil one file: writes a matching pair and returns the
// folder to load from.
fs::path with_rsa_pair(Install& install, Pki& pki) {
    const KeyPair pair = rsa_pair(pki, "server");
    install.write(pair.certificate, pair.key);
    return install.root;
}

INSTANTIATE_TEST_SUITE_P(
    LoadTlsConfig, ConfigFailures,
    testing::Values(
        ConfigFailure{"NoFilesAndNoUserDataFolder",
                      [](Install& install, Pki&) { return install.root / "silinmiş"; },
                      [](const std::string&) {
                          // The folder "silinmiş" is not created, so there are no files beside the
                          // program, and the test has unset HOME, so the fallback to the user's
                          // own identity has no place to go.
                          return Expected{
                              "Kullanıcı veri klasörü bulunamadı",
                              {},
                              {"ERROR [TLS][HATA] Kullanıcı veri klasörü bulunamadı (HOME tanımlı "
                               "değil); yerel TLS kimliği hazırlanamıyor."},
                              {}};
                      }},
        ConfigFailure{"KeyAbsent",
                      [](Install& install, Pki& pki) {
                          // One file out of two is treated as a broken installation, not as none:
                          // the load names the missing key and does not turn to the user's own
                          // identity.
                          write_file(install.pem, rsa_pair(pki, "server").certificate);
                          return install.root;
                      },
                      [](const std::string& certs) {
                          return Expected{"Özel anahtar bulunamadı: " + certs + "/localhost.key",
                                          {},
                                          {"ERROR [TLS][HATA] Özel anahtar dosyası bulunamadı: " +
                                           certs + "/localhost.key"},
                                          {"INFO [TLS] Sertifika (.pem) mevcut mu? : true",
                                           "INFO [TLS] Özel anahtar (.key) mevcut mu? : false"}};
                      }},
        ConfigFailure{"CertificateCannotBeOpened",
                      [](Install& install, Pki& pki) {
                          with_rsa_pair(install, pki);
                          fs::remove(install.pem);
                          // Owned by install, so the socket file stays in place until the test is
                          // over.
                          install.sockets.push_back(std::make_unique<SocketFile>(install.pem));
                          return install.root;
                      },
                      [](const std::string& certs) {
                          return Expected{"Sertifika açılamadı",
                                          {kCannotOpen},
                                          {"ERROR [TLS][HATA] Sertifika açılamadı (" + certs +
                                           "/localhost.pem): kind=Other, " + kCannotOpen},
                                          {}};
                      }},
        ConfigFailure{"CertificateUnreadable",
                      [](Install& install, Pki& pki) {
                          with_rsa_pair(install, pki);
                          fs::remove(install.pem);
                          // A directory can be opened for reading, but read then fails with
                          // EISDIR, 21. The case therefore gets past opening and is reported with
                          // the parsing message.
                          fs::create_directory(install.pem);
                          return install.root;
                      },
                      [](const std::string&) {
                          return Expected{
                              "Sertifika ayrıştırılamadı",
                              {"Yol bir dizin (os error 21)"},
                              {"ERROR [TLS][HATA] Sertifika ayrıştırılamadı (PEM parse): Yol bir "
                               "dizin (os error 21)"},
                              {}};
                      }},
        ConfigFailure{
            "CertificatePemBroken",
            [](Install& install, Pki& pki) {
                with_rsa_pair(install, pki);
                // Has a BEGIN line and no END line, and the reason has to name the line that was
                // looked for.
                write_file(install.pem, "-----BEGIN CERTIFICATE-----\nMIIB\n");
                return install.root;
            },
            [](const std::string&) {
                const std::string reason = "bölüm sonu bulunamadı: -----END CERTIFICATE-----";
                return Expected{
                    "Sertifika ayrıştırılamadı",
                    {reason},
                    {"ERROR [TLS][HATA] Sertifika ayrıştırılamadı (PEM parse): " + reason},
                    {}};
            }},
        ConfigFailure{"NoCertificateSection",
                      [](Install& install, Pki& pki) {
                          const KeyPair pair = rsa_pair(pki, "server");
                          // Well-formed PEM without a CERTIFICATE section: reading succeeds and
                          // gives a chain of length zero, which is an error of its own and carries
                          // no cause.
                          install.write("Yalnızca anahtar:\n" + pair.key, pair.key);
                          return install.root;
                      },
                      [](const std::string&) {
                          return Expected{
                              "Sertifika dosyası boş!",
                              {},
                              {"ERROR [TLS][HATA] Sertifika zinciri boş! (.pem içinde CERTIFICATE "
                               "bloğu yok)"},
                              {}};
                      }},
        ConfigFailure{"KeyCannotBeOpened",
                      [](Install& install, Pki& pki) {
                          with_rsa_pair(install, pki);
                          fs::remove(install.key);
                          install.sockets.push_back(std::make_unique<SocketFile>(install.key));
                          return install.root;
                      },
                      [](const std::string& certs) {
                          // The certificate is still good here, so its chain length is logged
                          // before the key fails.
                          return Expected{"Key açılamadı",
                                          {kCannotOpen},
                                          {"ERROR [TLS][HATA] Özel anahtar açılamadı (" + certs +
                                           "/localhost.key): kind=Other, " + kCannotOpen},
                                          {"INFO [TLS] Sertifika yüklendi. Zincir uzunluğu: 1"}};
                      }},
        ConfigFailure{
            "KeyPemBroken",
            [](Install& install, Pki& pki) {
                const KeyPair pair = rsa_pair(pki, "server");
                // The asterisk is not a Base64 character. A good key follows the broken section,
                // so the case also shows that damage ends the load and is not skipped the way an
                // encrypted key is.
                install.write(pair.certificate,
                              pair.certificate + section("PRIVATE KEY", "MIIE*") + pair.key);
                return install.root;
            },
            [](const std::string&) {
                const std::string reason = "PRIVATE KEY bölümünde geçersiz Base64";
                return Expected{"Key okunamadı",
                                {reason},
                                {"ERROR [TLS][HATA] Özel anahtar okunamadı (PEM parse): " + reason},
                                {}};
            }},
        ConfigFailure{
            "OnlyAnEncryptedPkcs8Key",
            [](Install& install, Pki& pki) {
                const fs::path key = pki.ec_key("server");
                // The password-protected form that KeyForms puts before a plain key. With nothing
                // after it, the load reports that there is no key at all.
                install.write(read_file(pki.certificate("server", key, "localhost", false)),
                              pki.key_text(key, {"-aes256", "-passout", "pass:gizli"}));
                return install.root;
            },
            [](const std::string&) {
                return Expected{"Private key bulunamadı",
                                {},
                                {"ERROR [TLS][HATA] .key dosyasında özel anahtar bulunamadı "
                                 "(PRIVATE KEY bloğu yok)."},
                                {}};
            }},
        ConfigFailure{"KeyOfAnotherCertificate",
                      [](Install& install, Pki& pki) {
                          // Both keys are RSA and each file loads by itself; the mismatch appears
                          // when certificate and key are put together in the TLS context.
                          install.write(rsa_pair(pki, "server").certificate,
                                        read_file(pki.rsa_key("other")));
                          return install.root;
                      },
                      [](const std::string&) {
                          return Expected{
                              "TLS yapılandırma hatası",
                              {testing::EndsWith("SSL routines::private key mismatch")},
                              {StartsWith("ERROR [TLS][HATA] TLS yapılandırması oluşturulamadı: ")},
                              {"INFO [TLS] Özel anahtar başarıyla yüklendi."}};
                      }},
        ConfigFailure{
            "EcKeyForAnRsaCertificate",
            [](Install& install, Pki& pki) {
                // Here the kind of key differs as well. OpenSSL then has two things to report, and
                // the cause must contain both, in whatever order.
                install.write(rsa_pair(pki, "server").certificate, read_file(pki.ec_key("other")));
                return install.root;
            },
            [](const std::string&) {
                return Expected{
                    "TLS yapılandırma hatası",
                    {AllOf(HasSubstr("different key types"), HasSubstr("private key mismatch"))},
                    {StartsWith("ERROR [TLS][HATA] TLS yapılandırması oluşturulamadı: ")},
                    {}};
            }},
        ConfigFailure{"KeyNotUsable",
                      [](Install& install, Pki& pki) {
                          // The section is well-formed PEM, so the reader accepts it. The failure
                          // comes later, when its content is decoded as a key.
                          install.write(rsa_pair(pki, "server").certificate,
                                        section("PRIVATE KEY", "MAMCAQA="));
                          return install.root;
                      },
                      [](const std::string&) {
                          return Expected{
                              "TLS yapılandırma hatası",
                              {StartsWith("özel anahtar (PRIVATE KEY) çözümlenemedi: ")},
                              {StartsWith("ERROR [TLS][HATA] TLS yapılandırması oluşturulamadı: ")},
                              {}};
                      }},
        ConfigFailure{"CertificateNotDecodable",
                      [](Install& install, Pki& pki) {
                          const KeyPair pair = rsa_pair(pki, "server");
                          // The message counts certificates from 1, so the first one in the file
                          // is "1. sertifika".
                          install.write(section("CERTIFICATE", "MAMCAQA="), pair.key);
                          return install.root;
                      },
                      [](const std::string&) {
                          return Expected{
                              "TLS yapılandırma hatası",
                              {StartsWith("1. sertifika çözümlenemedi: ")},
                              {StartsWith("ERROR [TLS][HATA] TLS yapılandırması oluşturulamadı: ")},
                              {}};
                      }}),
    [](const auto& test) { return std::string(test.param.name); });

// load_tls_config takes the result of the lookup, a path or an error. Given an error, it stops
// after three log lines, before the path lines of a normal load.
TEST(LoadTlsConfig, AnUnknownAppRootIsReportedWithItsMessagesJoined) {
    struct Case {
        common::Error lookup;
        // Message and causes joined by a comma and a space. If there is neither, the word "Hata"
        // takes their place, so the report does not end right after the colon.
        std::string joined;
    };
    for (const auto& [lookup, joined] :
         {Case{{"Uygulamanın çalıştığı dizin bulunamadı: Erişim engellendi (os error 13)",
                {"ikinci neden"}},
               "Uygulamanın çalıştığı dizin bulunamadı: Erişim engellendi (os error 13), ikinci "
               "neden"},
          Case{{"", {}}, "Hata"}}) {
        const StderrCapture capture;
        const auto config = load_tls_config(std::unexpected(lookup));
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message, "Uygulama dizini bulunamadı: " + joined);
        // The causes are already folded into the message and must not be listed a second time.
        EXPECT_THAT(config.error().causes, testing::IsEmpty());
        EXPECT_THAT(tls_events(capture.text()),
                    ElementsAre("INFO [TLS] ================================================",
                                "INFO [TLS] load_tls_config: exe dizinine göre başlatılıyor.",
                                "ERROR [TLS][HATA] Uygulama kök dizini bulunamadı: " + joined));
    }
}

}  // namespace
