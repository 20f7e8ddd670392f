#include "common/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

namespace common {

void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

Secret::Secret(std::string_view text) { assign(text); }

Secret::~Secret() { clear(); }

Secret::Secret(const Secret& other) { assign(other.view()); }

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        assign(other.view());
    }
    return *this;
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void Secret::clear() noexcept {
    wipe(data_, capacity_);
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void Secret::assign(std::string_view text) {
    clear();
    if (text.empty()) {
        return;
    }
    data_ = new char[text.size()];
    capacity_ = text.size();
    std::memcpy(data_, text.data(), text.size());
    size_ = text.size();
}

bool operator==(const Secret& left, const Secret& right) {
    if (left.size_ != right.size_) {
        return false;
    }
    return left.size_ == 0 || CRYPTO_memcmp(left.data_, right.data_, left.size_) == 0;
}

}  // namespace common
