/*
 * Turns /proc/self/exe and a few environment variables into the folders the program works with.
 * The functions ending in `_from` take the values as arguments and hold the whole decision; their
 * shorter counterparts only feed them getenv results. A value that does not count is skipped for
 * the next choice. When none is left the per-user lookups return nullopt, while the temporary
 * folder falls back to /tmp.
 */
#include "common/paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/brand.hpp"
#include "common/system_error_text.hpp"

namespace common {
namespace {

// An environment value counts only when it is set and names an absolute path.
std::optional<std::filesystem::path> absolute_from(const char* value) {
    // The null test has to come first; an empty value fails the second test, since its first
    // character is the terminator.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> executable_path() {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return fail(system_error_text(errno));
        }
        // readlink cuts a long path silently, so a result that fills the buffer may be incomplete.
        // With 4096 bytes, a path of 4095 is accepted and one of 4096 is read again with 8192.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::filesystem::path> app_root() {
    auto exe = executable_path();
    if (!exe) {
        return fail("Uygulamanın çalıştığı dizin bulunamadı: " + exe.error().message);
    }
    return exe->parent_path();
}

std::optional<std::filesystem::path> per_user_data_folder_from(const char* xdg_data_home,
                                                               const char* home) {
    if (auto data_home = absolute_from(xdg_data_home)) {
        return *data_home / BRAND_FOLDER;
    }
    if (auto home_folder = absolute_from(home)) {
        return *home_folder / ".local" / "share" / BRAND_FOLDER;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> per_user_data_folder() {
    return per_user_data_folder_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> user_config_folder_from(const char* xdg_config_home,
                                                             const char* home) {
    if (auto config_home = absolute_from(xdg_config_home)) {
        // Returned as it is: unlike the data folder, no BRAND_FOLDER is appended.
        return config_home;
    }
    if (auto home_folder = absolute_from(home)) {
        return *home_folder / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_config_folder() {
    return user_config_folder_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::filesystem::path temp_folder() {
    return absolute_from(std::getenv("TMPDIR")).value_or("/tmp");
}

}  // namespace common
