#include "common/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace common {

LineReader::~LineReader() { wipe(buffer_, sizeof buffer_); }

template <class Line>
std::expected<std::optional<Line>, int> LineReader::read_into() {
    Line line;
    for (;;) {
        if (begin_ < end_) {
            char* start = buffer_ + begin_;
            const void* newline = std::memchr(start, '\n', end_ - begin_);
            const std::size_t take =
                newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1
                                   : end_ - begin_;
            line.append(std::string_view(start, take));
            wipe(start, take);
            begin_ += take;
            if (newline != nullptr) {
                return line;
            }
        }
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        if (n == 0) {
            if (line.empty()) {
                return std::optional<Line>{};
            }
            return line;
        }
    }
}

std::expected<std::optional<std::string>, int> LineReader::read_line() { return read_into<std::string>(); }

std::expected<std::optional<Secret>, int> LineReader::read_secret_line() { return read_into<Secret>(); }

}  // namespace common
