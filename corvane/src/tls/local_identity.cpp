/*
 * Keeps a user's own TLS identity (leaf key, leaf certificate and authority) in a folder that must
 * belong to the effective user. ensure_local_identity prepares the folder, keeps the stored
 * identity if check_identity accepts it, and otherwise issues and writes a new one.
 * usable_authority hands out the authority's PEM only when the stored identity passes that same
 * check. The two folder look-ups merely form paths, so the user's folder may not exist until
 * ensure_local_identity has run.
 */
#include "corvane/local_identity.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/make_folders.hpp"
#include "common/paths.hpp"
#include "common/replace_file.hpp"
#include "common/system_error_text.hpp"
#include "common/user_name.hpp"
#include "identity_parts.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

common::Result<void> system_failure(std::string message, int error_number = errno) {
    return std::unexpected(common::Error{std::move(message), {common::system_error_text(error_number)}});
}

// The folder and the folders above it that we create are the user's alone; an existing folder of
// ours is narrowed to the user; one of another user is refused.
common::Result<void> private_folder(const fs::path& folder) {
    if (const int error_number = common::make_folders(folder, 0700); error_number != 0) {
        return system_failure(fmt::format("Klasör oluşturulamadı: {}", folder.string()), error_number);
    }
    struct stat status {};
    // lstat does not follow a symbolic link, so a link placed at this path fails the S_ISDIR test
    // below even when it points to a folder of this user.
    if (::lstat(folder.c_str(), &status) != 0) {
        return system_failure(fmt::format("Klasör okunamadı: {}", folder.string()));
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return common::fail(
            fmt::format("{} bu kullanıcının klasörü değil; yerel TLS kimliği oraya yazılmıyor",
                        folder.string()));
    }
    // The mask includes the set-id and sticky bits, so 02700 is reset just as 0755 is, while
    // exactly 0700 skips the chmod.
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return system_failure(fmt::format("Klasör izinleri ayarlanamadı: {}", folder.string()));
    }
    return {};
}

// An account without a name still gets a label: user id 1000 gives "uid 1000".
std::string account() {
    return common::user_name(::geteuid()).value_or(fmt::format("uid {}", ::geteuid()));
}

std::string owner_text() {
    // The buffer starts zeroed and gethostname is told it is one byte shorter, so the last byte
    // stays zero and the text ends even if a long name is cut off.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        return account();
    }
    return fmt::format("{}@{}", account(), host);
}

}  // namespace

// Unlike private_folder, this neither creates the folder nor narrows its mode: a missing folder, a
// link or another user's folder is simply an error.
common::Result<std::string> usable_authority(const fs::path& folder,
                                             std::chrono::system_clock::time_point now) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return common::fail(fmt::format("{} bu kullanıcının klasörü değil", folder.string()));
    }
    auto checked = tls::check_identity(folder, now);
    if (!checked) {
        return common::fail(std::move(checked.error()));
    }
    return std::move(checked->authority_pem);
}

std::optional<fs::path> user_identity_folder() {
    if (auto data = common::per_user_data_folder()) {
        return *data / "certs";
    }
    return std::nullopt;
}

std::optional<fs::path> development_identity_folder(const fs::path& app_root) {
    const fs::path folder = app_root / "certs";
    std::error_code ignored;
    // Either file alone selects this folder, so a half-complete pair does not fall back to the
    // user's identity.
    if (fs::exists(folder / tls::kLeafCertificateFile, ignored) ||
        fs::exists(folder / tls::kLeafKeyFile, ignored)) {
        return folder;
    }
    return std::nullopt;
}

common::Result<LocalIdentity> ensure_local_identity(const fs::path& folder,
                                                    std::chrono::system_clock::time_point now) {
    if (auto created = private_folder(folder); !created) {
        return std::unexpected(std::move(created.error()));
    }
    auto checked = tls::check_identity(folder, now);
    if (checked) {
        return LocalIdentity{std::nullopt, checked->expires};
    }
    auto issued = tls::issue_identity(now, owner_text());
    if (!issued) {
        return std::unexpected(std::move(issued.error()).context("Yerel TLS kimliği oluşturulamadı"));
    }
    // Key, then certificate, then authority: an interruption leaves a key that the stored
    // certificate does not match, which the next start replaces, never a pair that loads wrongly.
    const std::pair<std::string_view, mode_t> files[] = {
        {tls::kLeafKeyFile, 0600}, {tls::kLeafCertificateFile, 0644}, {kAuthorityFileName, 0644}};
    // Runs parallel to files and is indexed by the same counter, so both arrays must keep the same
    // order or the key would be written under another name and mode.
    const std::string* contents[] = {&issued->key_pem, &issued->leaf_pem, &issued->authority_pem};
    int error_number = 0;
    std::size_t done = 0;
    for (; done < std::size(files) && error_number == 0; ++done) {
        error_number = common::replace_file(folder / files[done].first, *contents[done], files[done].second);
    }
    // Wiped before the write result is examined, so the key text is cleared after a failed write
    // as well as a successful one.
    OPENSSL_cleanse(issued->key_pem.data(), issued->key_pem.size());
    if (error_number != 0) {
        return std::unexpected(common::Error{
            "Yerel TLS kimliği yazılamadı",
            {fmt::format("{}: {}", (folder / files[done - 1].first).string(),
                         common::system_error_text(error_number))}});
    }
    return LocalIdentity{std::move(checked.error()), issued->expires};
}

}  // namespace corvane
