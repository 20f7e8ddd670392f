#pragma once

#include <filesystem>
#include <string_view>

namespace corvane::detail {

// Whether a module that the loader refused was built for another architecture: the Linux form
// of Windows' error 193. The loader says "wrong ELF class" for a 32-bit file in this 64-bit
// program, but for a 64-bit file of another machine only "cannot open shared object file", so
// the file's own ELF header decides too.
bool is_foreign_architecture(const std::filesystem::path& file, std::string_view loader_error);

}  // namespace corvane::detail
