#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

// Files of the system's browser policies: read, replaced in one step, removed.
namespace tarnwell::policy {

// The text of `file`; none when there is no such file.
common::Result<std::optional<std::string>> read_policy_file(const std::filesystem::path& file);

// Permissions and owner a replaced file gets.
struct FileAttributes {
    mode_t mode = 0644;
    std::optional<std::pair<uid_t, gid_t>> owner;  // none: the running user's
};

// The attributes `file` has now, `otherwise` when it does not exist.
FileAttributes attributes_or(const std::filesystem::path& file, const FileAttributes& otherwise);

// Writes `content` to a new file beside `file`, gives it `attributes`, flushes it and renames it
// over `file`: a browser starting meanwhile reads the old file or the new one, never a part.
// The folder must exist. On failure `file` is as it was and no temporary file is left.
common::Result<void> replace_policy_file(const std::filesystem::path& file,
                                         std::string_view content,
                                         const FileAttributes& attributes);

// Removes `file`; false when there was none.
common::Result<bool> remove_policy_file(const std::filesystem::path& file);

// Creates `folder` and the folders above it that are missing, each readable by everyone (0755),
// as browsers read policies as the user who runs them.
common::Result<void> make_policy_folders(const std::filesystem::path& folder);

}  // namespace tarnwell::policy
