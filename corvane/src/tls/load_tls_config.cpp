/*
 * Builds the server's TLS configuration from a certificate chain and a private key on disk,
 * logging its progress. load_tls_config runs the steps in a fixed order: identity_folder chooses
 * the folder and may create or renew the identity in it, tls_files forms the two paths,
 * check_files_exist confirms them, read_chain and read_key turn PEM text into DER, and
 * build_server_context combines the results. The folder has to be settled first, because the files
 * may not exist until then. A step that returns an error ends the run, and the caller receives
 * that error.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "common/log.hpp"
#include "corvane/local_identity.hpp"
#include "corvane/tls_config.hpp"
#include "corvane/tls_pem_sections.hpp"
#include "system_io.hpp"
#include "tls_context.hpp"

namespace corvane {
namespace {

namespace log = common::log;
namespace fs = std::filesystem;
using tls::IoError;

constexpr std::string_view kTarget = "corvane::tls";
constexpr std::string_view kRule = "[TLS] ================================================";

// The folder is kept beside the two paths only so that log_files can print and resolve it; the
// reads go through certificate and key.
struct TlsFiles {
    fs::path folder;
    fs::path certificate;
    fs::path key;
};

// Keeps the general message and the underlying detail apart, with the detail as the sole cause, so
// a reader of the error can show one alone or join both as joined_messages does.
common::Error error_with_cause(std::string message, std::string cause) {
    return common::Error{std::move(message), {std::move(cause)}};
}

// The look-up's messages in one text, as the product has always shown them.
std::string joined_messages(const common::Error& error) {
    std::string joined;
    // The separator depends on what has been joined so far, not on position, so empty parts leave
    // no stray comma: an empty message with the causes "A", "" and "B" gives "A, B".
    auto append = [&joined](const std::string& text) {
        if (!text.empty()) {
            joined += joined.empty() ? "" : ", ";
            joined += text;
        }
    };
    append(error.message);
    for (const auto& cause : error.causes) {
        append(cause);
    }
    return joined.empty() ? std::string("Hata") : joined;
}

// Both names are the loopback host name with a different extension. This only forms paths and
// touches nothing on disk.
TlsFiles tls_files(const fs::path& folder) {
    return {folder, folder / fmt::format("{}.pem", kLoopbackHostName),
            folder / fmt::format("{}.key", kLoopbackHostName)};
}

// A path whose metadata cannot be read counts as absent.
bool file_exists(const fs::path& path) {
    // The error_code overload returns false instead of throwing. Links are followed, so a dangling
    // symbolic link counts as absent too.
    std::error_code error;
    return fs::exists(path, error);
}

void log_files(const TlsFiles& files) {
    log::info(kTarget, fmt::format("[TLS] certs dizini              : {}", files.folder.string()));
    log::info(kTarget,
              fmt::format("[TLS] Sertifika (.pem) yolu     : {}", files.certificate.string()));
    log::info(kTarget, fmt::format("[TLS] Özel anahtar (.key) yolu  : {}", files.key.string()));
    // Resolved only for the log: the files are read through the paths as formed.
    std::error_code error;
    // canonical needs an existing folder and reports failure through error. That costs only a
    // warning here, and loading goes on with the unresolved path.
    const fs::path absolute = fs::canonical(files.folder, error);
    if (error) {
        log::warn(kTarget, fmt::format("[TLS] certs dizini mutlak yola çevrilemedi: {}",
                                       tls::io_error_from(error).text));
    } else {
        log::info(kTarget, fmt::format("[TLS] certs dizini (mutlak)     : {}", absolute.string()));
    }
}

// Both files are probed and logged before either failure returns, so the log shows both answers
// even when the caller gets just the certificate's error. Being present does not mean being
// readable: read_chain and read_key still handle a file that cannot be opened.
common::Result<void> check_files_exist(const TlsFiles& files) {
    const bool certificate = file_exists(files.certificate);
    const bool key = file_exists(files.key);
    log::info(kTarget, fmt::format("[TLS] Sertifika (.pem) mevcut mu? : {}", certificate));
    log::info(kTarget, fmt::format("[TLS] Özel anahtar (.key) mevcut mu? : {}", key));
    if (!certificate) {
        const std::string path = files.certificate.string();
        log::error(kTarget, fmt::format("[TLS][HATA] Sertifika dosyası bulunamadı: {}", path));
        return common::fail(fmt::format("Sertifika bulunamadı: {}", path));
    }
    if (!key) {
        const std::string path = files.key.string();
        log::error(kTarget, fmt::format("[TLS][HATA] Özel anahtar dosyası bulunamadı: {}", path));
        return common::fail(fmt::format("Özel anahtar bulunamadı: {}", path));
    }
    return {};
}

// Returns the DER of the CERTIFICATE sections in file order, which matters because
// build_server_context takes the first one as the end-entity certificate. A successful result is
// never empty; build_server_context calls front() on the decoded list, which is undefined for an
// empty vector.
common::Result<std::vector<std::vector<std::uint8_t>>> read_chain(const fs::path& file) {
    const std::string path = file.string();
    log::info(kTarget, fmt::format("[TLS] Sertifika okunuyor: {}", path));
    auto text = tls::read_whole_file(file);
    // Only a failure to open ends here. When opening is false, text still holds an error and falls
    // through to the PEM step below.
    if (!text && text.error().opening) {
        const IoError& error = text.error().error;
        log::error(kTarget, fmt::format("[TLS][HATA] Sertifika açılamadı ({}): kind={}, {}", path,
                                        error.kind, error.text));
        return std::unexpected(error_with_cause("Sertifika açılamadı", error.text));
    }
    // A failed read stops the PEM reader like a malformed text does, and is reported as one.
    auto chain =
        text ? read_pem_certificates(*text) : std::unexpected(std::move(text.error().error.text));
    if (!chain) {
        log::error(kTarget, fmt::format("[TLS][HATA] Sertifika ayrıştırılamadı (PEM parse): {}",
                                        chain.error()));
        return std::unexpected(error_with_cause("Sertifika ayrıştırılamadı", chain.error()));
    }
    // Text without a CERTIFICATE section is not a PEM error: an empty file, or one holding just a
    // key, parses to an empty chain and has to be caught here.
    if (chain->empty()) {
        log::error(kTarget,
                   "[TLS][HATA] Sertifika zinciri boş! (.pem içinde CERTIFICATE bloğu yok)");
        return common::fail("Sertifika dosyası boş!");
    }
    log::info(kTarget, fmt::format("[TLS] Sertifika yüklendi. Zincir uzunluğu: {}", chain->size()));
    return std::move(*chain);
}

// The PEM reader's answer has two layers: an error for unreadable or malformed text, and an empty
// optional for text with no key section. Both become errors here, so success means there is a
// section. Its DER is not decoded yet; bad key bytes show up in build_server_context.
common::Result<PemSection> read_key(const fs::path& file) {
    const std::string path = file.string();
    log::info(kTarget, fmt::format("[TLS] Özel anahtar okunuyor: {}", path));
    auto text = tls::read_whole_file(file);
    if (!text && text.error().opening) {
        const IoError& error = text.error().error;
        log::error(kTarget, fmt::format("[TLS][HATA] Özel anahtar açılamadı ({}): kind={}, {}",
                                        path, error.kind, error.text));
        return std::unexpected(error_with_cause("Key açılamadı", error.text));
    }
    // As for the certificate: a failed read is reported as a PEM error.
    auto key =
        text ? read_pem_private_key(*text) : std::unexpected(std::move(text.error().error.text));
    if (!key) {
        log::error(kTarget,
                   fmt::format("[TLS][HATA] Özel anahtar okunamadı (PEM parse): {}", key.error()));
        return std::unexpected(error_with_cause("Key okunamadı", key.error()));
    }
    if (!*key) {
        log::error(kTarget,
                   "[TLS][HATA] .key dosyasında özel anahtar bulunamadı (PRIVATE KEY bloğu yok).");
        return common::fail("Private key bulunamadı");
    }
    log::info(kTarget, "[TLS] Özel anahtar başarıyla yüklendi.");
    // The first star opens the expected and the second the optional, both tested above. Moving
    // hands over the key's buffer rather than duplicating it.
    return std::move(**key);
}

// Gives the UTC day: floor drops the time of day, so an expiry at 23:59 UTC prints as that same
// day, whatever the local time zone.
std::string day_text(std::chrono::system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::days>(when));
}

// A development tree's own files beside the executable, else the user's own identity, made or
// renewed here when it cannot be used as it is.
common::Result<fs::path> identity_folder(const fs::path& app_root) {
    // The development folder wins outright. ensure_local_identity is not called for it, so its
    // files are neither checked for expiry nor renewed at this point.
    if (auto development = development_identity_folder(app_root)) {
        log::info(kTarget, "[TLS] Uygulama dizinindeki certs klasörü kullanılıyor (geliştirme "
                           "kurulumu); kullanıcının yerel TLS kimliğine bakılmıyor.");
        return *development;
    }
    const auto folder = user_identity_folder();
    if (!folder) {
        log::error(kTarget, "[TLS][HATA] Kullanıcı veri klasörü bulunamadı (HOME tanımlı değil); "
                            "yerel TLS kimliği hazırlanamıyor.");
        return common::fail("Kullanıcı veri klasörü bulunamadı");
    }
    // This can write new files into the folder, so it must finish before load_tls_config looks for
    // them there.
    auto identity = ensure_local_identity(*folder, std::chrono::system_clock::now());
    if (!identity) {
        log::error(kTarget, fmt::format("[TLS][HATA] Yerel TLS kimliği hazırlanamadı: {}",
                                        identity.error().full_text()));
        return std::unexpected(std::move(identity.error()));
    }
    // replaced_because is set only when a new identity was issued, and holds the reason the stored
    // one failed its check. Without it, expires belongs to the identity that was kept.
    if (identity->replaced_because) {
        log::warn(kTarget,
                  fmt::format("[TLS] Yeni yerel TLS kimliği oluşturuldu (sebep: {}); geçerlilik "
                              "sonu {}, yerel sertifika otoritesinin anahtarı bellekten silindi.",
                              *identity->replaced_because, day_text(identity->expires)));
    } else {
        log::info(kTarget, fmt::format("[TLS] Kullanıcının yerel TLS kimliği geçerli ({} "
                                       "tarihine kadar); korunuyor.",
                                       day_text(identity->expires)));
    }
    return *folder;
}

}  // namespace

// Takes app_root as a Result so that a failed look-up is logged here with the other steps; its
// message and causes are then flattened into one text for the caller.
common::Result<TlsConfig> load_tls_config(const common::Result<fs::path>& app_root) {
    log::info(kTarget, kRule);
    log::info(kTarget, "[TLS] load_tls_config: exe dizinine göre başlatılıyor.");
    // OpenSSL's default provider becomes the process default here; a second call, or one made by
    // another thread first, changes nothing.
    OPENSSL_init_ssl(0, nullptr);
    if (!app_root) {
        const std::string joined = joined_messages(app_root.error());
        log::error(kTarget, fmt::format("[TLS][HATA] Uygulama kök dizini bulunamadı: {}", joined));
        return common::fail(fmt::format("Uygulama dizini bulunamadı: {}", joined));
    }
    log::info(kTarget, fmt::format("[TLS] Uygulama kök dizini (app_root): {}", app_root->string()));
    auto folder = identity_folder(*app_root);
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    const TlsFiles files = tls_files(*folder);
    log_files(files);
    if (auto present = check_files_exist(files); !present) {
        return std::unexpected(std::move(present.error()));
    }
    // The certificate is read before the key, so if both files are damaged, the certificate's
    // error is the one reported.
    auto chain = read_chain(files.certificate);
    if (!chain) {
        return std::unexpected(std::move(chain.error()));
    }
    auto key = read_key(files.key);
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    // Each file has been read on its own so far. A key that belongs to another certificate passes
    // both reads and is refused only here, where the two are matched.
    auto config = tls::build_server_context(*chain, *key);
    if (!config) {
        log::error(kTarget, fmt::format("[TLS][HATA] TLS yapılandırması oluşturulamadı: {}",
                                        config.error()));
        return std::unexpected(error_with_cause("TLS yapılandırma hatası", config.error()));
    }
    log::info(kTarget, "[TLS] load_tls_config BAŞARILI. TLS yapılandırması hazır.");
    log::info(kTarget, kRule);
    return std::move(*config);
}

}  // namespace corvane
