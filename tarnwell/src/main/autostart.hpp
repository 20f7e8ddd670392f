#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

// Start at logon for the current user: an XDG autostart desktop file, and a marker file that says
// the program has set start at logon up (or been told what to do with it) at least once.
namespace tarnwell {

struct AutostartEntry {
    std::string name;     // file name without ".desktop"
    std::string command;  // full path of the running executable

    // Fails when the executable's path is unknown or cannot stand in a desktop file (not UTF-8,
    // control characters).
    static common::Result<AutostartEntry> build();
};

// $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config by default); none without a home.
std::optional<std::filesystem::path> autostart_file_path(const std::string& name);

// Writes the desktop file (replacing one a startup manager switched off) in one rename.
common::Result<void> autostart_enable(const AutostartEntry& entry);

// Deletes the desktop file; a missing file is an error like any other.
common::Result<void> autostart_disable(const AutostartEntry& entry);

// The desktop file exists, has an Exec line and is not switched off. Its command is not compared
// with this executable.
bool autostart_is_enabled();

// <per-user data folder>/.autostart_initialized.
std::optional<std::filesystem::path> autostart_marker_path();

// Creates the marker's folder and writes "1" into it; failures are ignored.
void write_autostart_marker();

}  // namespace tarnwell
