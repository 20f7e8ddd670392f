#include "corvane/wiped_json_storage.hpp"

#include <boost/json/memory_resource.hpp>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "common/secret_memory.hpp"

namespace corvane {
namespace {

class WipingResource final : public boost::json::memory_resource {
    // Boost.JSON asks for no more than the fundamental alignment, and does not always give a
    // block back with the alignment it asked for: malloc serves every such request alike.
    void* do_allocate(std::size_t size, std::size_t alignment) override {
        void* block = alignment <= alignof(std::max_align_t) ? std::malloc(size) : nullptr;
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
    void do_deallocate(void* block, std::size_t size, std::size_t) override {
        common::wipe(block, size);
        std::free(block);
    }
    [[nodiscard]] bool do_is_equal(const memory_resource& other) const noexcept override {
        return this == &other;
    }
};

}  // namespace

boost::json::storage_ptr wiped_json_storage() {
    // Never destroyed: values may still give blocks back while the program ends.
    static auto* const resource = new WipingResource;
    return boost::json::storage_ptr(resource);
}

}  // namespace corvane
