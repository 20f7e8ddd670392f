#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace common {

// Writes `content` to a fresh file of `mode` beside `file` and renames it over `file`, so a reader
// sees the old file or the whole new one, never a part; the rename reaches the disk with the
// folder. 0, or the errno value of the step that failed (no temporary file is left then).
int replace_file(const std::filesystem::path& file, std::string_view content, mode_t mode);

}  // namespace common
