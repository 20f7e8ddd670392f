#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace common {

// A set-up failure: what went wrong, and the chain of lower-level reasons behind it.
struct Error {
    std::string message;
    std::vector<std::string> causes;

    // Wraps this error under a higher-level message; the old message becomes the first cause.
    [[nodiscard]] Error context(std::string higher) && {
        causes.insert(causes.begin(), std::move(message));
        message = std::move(higher);
        return std::move(*this);
    }

    // "message: cause: cause" — the form used when the error goes into a single line.
    [[nodiscard]] std::string full_text() const {
        std::string text = message;
        for (const auto& cause : causes) {
            text += ": ";
            text += cause;
        }
        return text;
    }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message), {}});
}

}  // namespace common
