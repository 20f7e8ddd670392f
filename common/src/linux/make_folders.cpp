/*
 * Tries the deepest folder first and climbs only while a parent is missing, then creates the
 * folders on the way back down.
 */
#include "common/make_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace common {
namespace {

int make_folder(const std::filesystem::path& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), mode) == 0) {
        // mkdir() filters the mode through the umask; chmod() sets it in full.
        return ::chmod(folder.c_str(), mode) == 0 ? 0 : errno;
    }
    if (errno != EEXIST) {
        return errno;
    }
    struct stat status {};
    // stat() follows links, so a link to a folder passes.
    if (::stat(folder.c_str(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int make_folders(const std::filesystem::path& folder, mode_t mode) {
    if (folder.empty()) {
        return 0;
    }
    const int error_number = make_folder(folder, mode);
    // The root is its own parent, which ends the climb.
    if (error_number != ENOENT || folder.parent_path() == folder) {
        return error_number;
    }
    if (const int above = make_folders(folder.parent_path(), mode); above != 0) {
        return above;
    }
    return make_folder(folder, mode);
}

}  // namespace common
