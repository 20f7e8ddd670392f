#pragma once

#include <expected>
#include <optional>
#include <string>

namespace common {

// Reads lines from a file descriptor through an 8 KiB buffer. Lines may be of any length.
class LineReader {
public:
    explicit LineReader(int fd) noexcept : fd_(fd) {}

    // The next line with its "\n" if it had one; the last line may end without it. No value at
    // the end of input; the errno value when reading fails.
    std::expected<std::optional<std::string>, int> read_line();

private:
    int fd_;
    char buffer_[8192];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace common
