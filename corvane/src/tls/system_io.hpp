#pragma once

#include <boost/system/error_code.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// Operating-system errors of the TLS set-up as its log lines show them (a kind, the error number
// when there is one, and the text), and the file reads whose failures they describe.
namespace corvane::tls {

struct IoError {
    std::string kind;             // "AddrInUse", "PermissionDenied", … ("Other" for the rest)
    std::optional<int> os_error;  // errno
    std::string text;             // "Address already in use (os error 98)"
};

IoError io_error_from_errno(int error_number);
IoError io_error_from(const boost::system::error_code& error);
IoError io_error_from(const std::error_code& error);

// A whole file read with buffered reads; open and read failures are told apart because the
// set-up reports them under different messages.
struct FileReadError {
    bool opening;  // false: the file opened, a read failed
    IoError error;
};
std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& file);

}  // namespace corvane::tls
