#pragma once

#include <cstddef>
#include <string_view>

#include "common/secret.hpp"

namespace test_support {

// "1234"_pin: a PIN as the product holds one.
inline common::Secret operator""_pin(const char* text, std::size_t size) {
    return common::Secret(std::string_view(text, size));
}

}  // namespace test_support
