#pragma once

#include <cstddef>
#include <memory>

#include "common/secret_memory.hpp"

// An allocator whose blocks are wiped before they go back: for buffers that may hold a PIN for a
// moment (a WebSocket frame), including the smaller ones a growing buffer leaves behind.
namespace common {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    explicit(false) WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        wipe(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }

    friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};

}  // namespace common
