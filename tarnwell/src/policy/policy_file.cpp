#include "policy/policy_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/system_error_text.hpp"
#include "common/unique_fd.hpp"

namespace tarnwell::policy {
namespace {

namespace fs = std::filesystem;

std::unexpected<common::Error> failure(std::string message, int error_number) {
    return std::unexpected(
        common::Error{std::move(message), {common::system_error_text(error_number)}});
}

// 0 or the errno value.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A temporary file removed on the way out unless it has been renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!placed_) {
            ::unlink(path_.c_str());
        }
    }
    [[nodiscard]] const std::string& path() const { return path_; }
    void placed() { placed_ = true; }

  private:
    std::string path_;
    bool placed_ = false;
};

// 0 or the errno value: the new content in a fresh file with its attributes, on the disk.
int fill(int fd, std::string_view content, const FileAttributes& attributes) {
    if (const int error_number = write_all(fd, content); error_number != 0) {
        return error_number;
    }
    if (attributes.owner && ::fchown(fd, attributes.owner->first, attributes.owner->second) != 0) {
        return errno;
    }
    // After fchown, which may clear set-id bits.
    if (::fchmod(fd, attributes.mode) != 0) {
        return errno;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

common::Result<std::optional<std::string>> read_policy_file(const fs::path& file) {
    const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return failure("dosya okunamadı: " + file.string(), errno);
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) {
            return content;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure("dosya okunamadı: " + file.string(), errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

FileAttributes attributes_or(const fs::path& file, const FileAttributes& otherwise) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return otherwise;
    }
    return FileAttributes{status.st_mode & 07777, std::pair(status.st_uid, status.st_gid)};
}

common::Result<void> replace_policy_file(const fs::path& file, std::string_view content,
                                         const FileAttributes& attributes) {
    const auto write_failure = [&file](int error_number) {
        return failure("dosya yazılamadı: " + file.string(), error_number);
    };
    // A dot name: Chromium reads every other file in its policy folders.
    std::string pattern =
        (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    common::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        return write_failure(errno);
    }
    TemporaryFile temporary(std::move(pattern));
    if (const int error_number = fill(fd.get(), content, attributes); error_number != 0) {
        return write_failure(error_number);
    }
    if (::close(fd.release()) != 0) {
        return write_failure(errno);
    }
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) {
        return write_failure(errno);
    }
    temporary.placed();
    // The rename reaches the disk with the folder; the file is in place either way.
    const common::UniqueFd folder(
        ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) {
        ::fsync(folder.get());
    }
    return {};
}

common::Result<bool> remove_policy_file(const fs::path& file) {
    if (::unlink(file.c_str()) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return failure("dosya silinemedi: " + file.string(), errno);
}

common::Result<void> make_policy_folders(const fs::path& folder) {
    if (folder.empty() || ::mkdir(folder.c_str(), 0755) == 0) {
        // mkdir's mode passes the umask; a strict one must not hide policies from users.
        if (!folder.empty() && ::chmod(folder.c_str(), 0755) != 0) {
            return failure("klasör oluşturulamadı: " + folder.string(), errno);
        }
        return {};
    }
    if (errno == ENOENT && folder.parent_path() != folder) {
        if (auto above = make_policy_folders(folder.parent_path()); !above) {
            return above;
        }
        return make_policy_folders(folder);
    }
    const int error_number = errno;
    struct stat status {};
    if (error_number == EEXIST && ::stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return {};
        }
        return failure("klasör oluşturulamadı: " + folder.string(), ENOTDIR);
    }
    return failure("klasör oluşturulamadı: " + folder.string(), error_number);
}

}  // namespace tarnwell::policy
