#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"

// The folders the program finds through its executable and the user's environment.
namespace common {

// Full path of the running executable.
Result<std::filesystem::path> executable_path();

// The folder of the running executable; `certs`, `lib` and the first log folder candidate lie in it.
Result<std::filesystem::path> app_root();

// The per-user data folder ("Halden Imza Araci" under the user's data home): from XDG_DATA_HOME
// when it is set and absolute, else from HOME (when absolute) as ~/.local/share. None without
// either.
std::optional<std::filesystem::path> per_user_data_folder();
std::optional<std::filesystem::path> per_user_data_folder_from(const char* xdg_data_home,
                                                               const char* home);

// The user's configuration home: XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> user_config_folder();
std::optional<std::filesystem::path> user_config_folder_from(const char* xdg_config_home,
                                                             const char* home);

// TMPDIR when it is absolute, else /tmp.
std::filesystem::path temp_folder();

}  // namespace common
