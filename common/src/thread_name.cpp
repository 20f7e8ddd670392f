/*
 * Keeps a name and a number for each thread in thread-local storage, so reading them needs no
 * lock.
 */
#include "common/thread_name.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace common {
namespace {

struct ThreadIdentity {
    char name[64] = {};
    bool named = false;
    std::uint64_t number = 0;
};

thread_local ThreadIdentity identity;
// 1 is kept for the main thread, and 0 marks a thread that has no number yet.
std::atomic<std::uint64_t> next_number{2};

bool is_main_thread() noexcept { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

void set_current_thread_name(std::string_view name) {
    const std::size_t length = std::min(name.size(), sizeof identity.name - 1);
    std::memcpy(identity.name, name.data(), length);
    identity.name[length] = '\0';
    identity.named = true;
    // Linux accepts at most 15 bytes plus the terminator and rejects longer names, so this copy is
    // cut shorter than the 63 bytes kept above.
    char kernel_name[16] = {};
    std::memcpy(kernel_name, name.data(), std::min(name.size(), sizeof kernel_name - 1));
    ::pthread_setname_np(::pthread_self(), kernel_name);
}

const char* current_thread_name() noexcept {
    if (!identity.named && is_main_thread()) {
        return "main";
    }
    return identity.name;
}

std::uint64_t current_thread_number() noexcept {
    if (identity.number == 0) {
        // Numbers follow the order of first use, not of thread creation.
        identity.number = is_main_thread() ? 1 : next_number.fetch_add(1);
    }
    return identity.number;
}

}  // namespace common
