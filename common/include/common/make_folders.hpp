#pragma once

#include <sys/types.h>

#include <filesystem>

namespace common {

// Creates `folder` and every missing folder above it, each one made here given exactly `mode`
// (whatever the umask); folders that exist are left as they are. 0, or the errno value of the
// step that failed (ENOTDIR when something else than a folder is in the way).
int make_folders(const std::filesystem::path& folder, mode_t mode);

}  // namespace common
