#include "common/secret_memory.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace common {
namespace {

std::size_t whole_pages(std::size_t size) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

// Not inlined, so its frame lies where the callee's frames were.
__attribute__((noinline)) void wipe_stack_below(std::size_t bytes) noexcept {
    constexpr std::size_t kMost = 64 * 1024;
    char area[kMost];
    OPENSSL_cleanse(area, bytes < kMost ? bytes : kMost);
    // Keeps the area from being optimised away.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

SecretMemory::SecretMemory(std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t length = whole_pages(size);
    void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Without the first the secret would be in every core dump: no secret rather than that.
    if (::madvise(pages, length, MADV_DONTDUMP) != 0) {
        ::munmap(pages, length);
        throw std::bad_alloc();
    }
    // Swap is a smaller risk than a dump, and the locked-memory limit may be small: best effort.
    (void)::mlock(pages, length);
    data_ = static_cast<char*>(pages);
    size_ = length;
}

SecretMemory::~SecretMemory() { release(); }

SecretMemory::SecretMemory(SecretMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretMemory& SecretMemory::operator=(SecretMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretMemory::wipe() noexcept { common::wipe(data_, size_); }

void SecretMemory::release() noexcept {
    if (data_ == nullptr) {
        return;
    }
    wipe();
    (void)::munlock(data_, size_);
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace common
