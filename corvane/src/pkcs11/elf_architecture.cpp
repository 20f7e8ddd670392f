#include "elf_architecture.hpp"

#include <elf.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace corvane::detail {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kNativeMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kNativeMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kNativeMachine = EM_ARM;
#else
#error "Set the ELF machine of this architecture."
#endif

constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// The identification bytes and e_type/e_machine, which sit at the same offsets in both classes.
bool header_names_foreign_machine(const std::filesystem::path& file) {
    std::array<unsigned char, 20> header{};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
        return false;
    }
    if (std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) {
        return false;  // not an ELF file at all: broken, not foreign
    }
    if (header[EI_CLASS] != kNativeClass || header[EI_DATA] != kNativeData) {
        return true;
    }
    std::uint16_t machine = 0;  // e_machine, in our own byte order as EI_DATA just said
    std::memcpy(&machine, header.data() + 18, sizeof machine);
    return machine != kNativeMachine;
}

}  // namespace

bool is_foreign_architecture(const std::filesystem::path& file, std::string_view loader_error) {
    return loader_error.find("wrong ELF class") != std::string_view::npos ||
           header_names_foreign_machine(file);
}

}  // namespace corvane::detail
