#include <unistd.h>

#include <cerrno>

#include "corvane/worker_protocol.hpp"

namespace corvane {

std::expected<void, int> write_protocol_line(int fd, std::string_view line) {
    // One buffer and one loop: the line and its break never go out as separate writes that a
    // reader could see half of when we are interrupted.
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    std::size_t written = 0;
    while (written < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.data() + written, buffer.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace corvane
