#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace common {

// Writes `content` to a fresh file of `mode` (and `owner`, when given) beside `file` and renames
// it over `file`, so a reader sees the old file or the whole new one, never a part; the rename
// reaches the disk with the folder. The temporary file's name starts with a dot, so programs that
// read every file of a folder pass it by. 0, or the errno value of the step that failed (no
// temporary file is left then).
int replace_file(const std::filesystem::path& file, std::string_view content, mode_t mode,
                 const std::optional<std::pair<uid_t, gid_t>>& owner = std::nullopt);

}  // namespace common
