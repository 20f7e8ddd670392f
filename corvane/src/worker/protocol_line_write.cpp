#include <sys/uio.h>

#include <cerrno>

#include "corvane/worker_protocol.hpp"

namespace corvane {

std::expected<void, int> write_protocol_line(int fd, std::string_view line) {
    // One gathered write and one loop: the line and its break never go out as separate writes
    // that a reader could see half of when we are interrupted, and the line (which may carry a
    // PIN) is never copied.
    char line_break = '\n';
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&line_break, 1}};
    iovec* next = parts;
    int left = 2;
    while (left > 0) {
        const ssize_t n = ::writev(fd, next, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        auto written = static_cast<std::size_t>(n);
        while (left > 0 && written >= next->iov_len) {
            written -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + written;
            next->iov_len -= written;
        }
    }
    return {};
}

}  // namespace corvane
