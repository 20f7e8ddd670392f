#pragma once

#include <cstddef>
#include <string_view>

#include "common/secret_memory.hpp"

// Bytes that must not outlive their use: a PIN, from where it is typed or read to the module's
// C_Login, or a protocol line that carries one. They live in SecretMemory (left out of core
// dumps) and are wiped whenever the value is replaced, grows or goes. Copies are deliberate:
// each one is a Secret too.
namespace common {

class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view text);
    ~Secret() = default;
    Secret(const Secret& other);
    Secret& operator=(const Secret& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    // Valid until the value changes or goes; never copy it into a plain string. An empty value
    // still points somewhere: a module given a null PIN pointer may take it for "use the PIN pad".
    [[nodiscard]] std::string_view view() const {
        return size_ == 0 ? std::string_view("") : std::string_view(memory_.data(), size_);
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // Adds `text` at the end; the bytes of a smaller store are wiped when it is outgrown.
    void append(std::string_view text);
    // Wipes the bytes and leaves the value empty.
    void clear() noexcept;

    // Compares in time that does not depend on where the first difference is.
    friend bool operator==(const Secret& left, const Secret& right);

  private:
    SecretMemory memory_;
    std::size_t size_ = 0;
};

}  // namespace common
