#pragma once

#include <cstddef>
#include <string_view>

// A PIN, from where it is typed or read to the module's C_Login. Its bytes live in memory of its
// own that core dumps leave out, and are wiped whenever the value is replaced or dropped. Copies
// are deliberate: each one is a Secret too.
namespace common {

class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view text);
    ~Secret();
    Secret(const Secret& other);
    Secret& operator=(const Secret& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    // Valid until the value changes or goes; never copy it into a plain string.
    [[nodiscard]] std::string_view view() const { return {data_, size_}; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // Wipes the bytes and leaves the value empty.
    void clear() noexcept;

    // Compares in time that does not depend on where the first difference is.
    friend bool operator==(const Secret& left, const Secret& right);

  private:
    void assign(std::string_view text);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Wipes `size` bytes at `data` in a way the compiler keeps.
void wipe(void* data, std::size_t size) noexcept;

}  // namespace common
