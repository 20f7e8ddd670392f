#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace common {

// Why a whole-file read failed: opening and reading are told apart, since callers report them
// differently.
struct FileReadFailure {
    bool opening = true;  // false: the file opened, a read failed
    int error_number = 0;
};

// The whole content of `file`, read in 8 KiB blocks. Opened without blocking: a FIFO put where a
// file belongs must not stall the caller.
std::expected<std::string, FileReadFailure> read_whole_file(const std::filesystem::path& file);

}  // namespace common
