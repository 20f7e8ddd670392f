// The start-at-logon desktop file: whether a file found in the autostart folder starts its
// program, and the file we write for a program path, which must always read as starting it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "fuzz_text.hpp"
#include "main/desktop_entry.hpp"

namespace {

// The paths the registration accepts: UTF-8 without control characters.
bool is_usable_path(std::string_view path) {
    if (!common::is_valid_utf8(path)) {
        return false;
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

// Undoes exec_argument: the desktop-entry string escapes, then the quoting of the argument.
std::optional<std::string> exec_path(std::string_view value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if ((value[i] == '\\' || value[i] == '%') && i + 1 < value.size() &&
            value[i + 1] == value[i]) {
            ++i;
        }
        unescaped += value[i];
    }
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\' && i + 2 < unescaped.size()) {
            ++i;
        }
        path += unescaped[i];
    }
    return path;
}

std::optional<std::string_view> exec_line_value(std::string_view text) {
    for (const std::string_view line : fuzz::split(text, '\n', text.size() + 1)) {
        if (line.starts_with("Exec=")) {
            return line.substr(5);
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    tarnwell::desktop_entry_starts(input);

    if (!is_usable_path(input)) {
        return 0;
    }
    const std::string desktop = tarnwell::autostart_desktop_text(input);
    FUZZ_CHECK(tarnwell::desktop_entry_starts(desktop));
    const auto value = exec_line_value(desktop);
    FUZZ_CHECK(value.has_value());
    FUZZ_CHECK(exec_path(*value) == input);
    return 0;
}
