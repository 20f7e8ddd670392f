/*
 * Reads a file to its end in 8 KiB pieces and returns the content or the errno value, with a flag
 * that is true when opening failed and false when reading did.
 */
#include "common/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.hpp"

namespace common {

std::expected<std::string, FileReadFailure> read_whole_file(const std::filesystem::path& file) {
    // O_NONBLOCK keeps open() from hanging on a FIFO that has no writer.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return std::unexpected(FileReadFailure{true, errno});
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) {
            return content;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(FileReadFailure{false, errno});
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace common
