/*
 * Turns errno values and C++ or Boost error codes into one IoError form for log lines and
 * messages. The io_error_from overloads pass operating-system codes to io_error_from_errno, which
 * adds the kind and the text, and read_whole_file uses the same route for file failures.
 */
#include "system_io.hpp"

#include <cerrno>
#include <expected>

#include "common/read_file.hpp"
#include "common/system_error_text.hpp"

namespace corvane::tls {
namespace {

const char* kind_name(int error_number) {
    switch (error_number) {
        case EACCES:
        case EPERM:
            return "PermissionDenied";
        case EADDRINUSE:
            return "AddrInUse";
        case EADDRNOTAVAIL:
            return "AddrNotAvailable";
        case ENOENT:
            return "NotFound";
        case EEXIST:
            return "AlreadyExists";
        case EINVAL:
            return "InvalidInput";
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so adding a case for it would be a
        // duplicate label and would not compile.
        case EAGAIN:
            return "WouldBlock";
        case EINTR:
            return "Interrupted";
        case EISDIR:
            return "IsADirectory";
        case ENOTDIR:
            return "NotADirectory";
        case ELOOP:
            return "FilesystemLoop";
        case ENAMETOOLONG:
            return "InvalidFilename";
        case ENOMEM:
            return "OutOfMemory";
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
        case EOPNOTSUPP:
            return "Unsupported";
        case ECONNREFUSED:
            return "ConnectionRefused";
        default:
            return "Other";
    }
}

}  // namespace

IoError io_error_from_errno(int error_number) {
    return {kind_name(error_number), error_number, common::system_error_text(error_number)};
}

IoError io_error_from(const boost::system::error_code& error) {
    // Only these two categories hold errno values here. A number from another category could
    // coincide with an unrelated errno, so such an error keeps its own message and gets no
    // os_error.
    if (error.category() == boost::system::system_category() ||
        error.category() == boost::system::generic_category()) {
        return io_error_from_errno(error.value());
    }
    return {"Other", std::nullopt, error.message()};
}

IoError io_error_from(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return io_error_from_errno(error.value());
    }
    return {"Other", std::nullopt, error.message()};
}

std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& file) {
    auto content = common::read_whole_file(file);
    if (!content) {
        // Passes opening through unchanged, because read_chain and read_key rely on it to choose
        // between the message for a file that cannot be opened and the PEM one.
        return std::unexpected(
            FileReadError{content.error().opening, io_error_from_errno(content.error().error_number)});
    }
    return std::move(*content);
}

}  // namespace corvane::tls
