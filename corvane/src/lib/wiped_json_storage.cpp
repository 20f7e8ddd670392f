#include "corvane/wiped_json_storage.hpp"

#include <boost/json/memory_resource.hpp>
#include <new>

#include "common/secret_memory.hpp"

namespace corvane {
namespace {

class WipingResource final : public boost::json::memory_resource {
    void* do_allocate(std::size_t size, std::size_t alignment) override {
        return ::operator new(size, std::align_val_t(alignment));
    }
    void do_deallocate(void* block, std::size_t size, std::size_t alignment) override {
        common::wipe(block, size);
        ::operator delete(block, size, std::align_val_t(alignment));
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
