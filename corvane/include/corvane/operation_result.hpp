#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// What every card operation hands back: it never fails outside this envelope. A failed step adds
// a text to `errors` and the caller still gets a result. The texts are Turkish and meant for the
// user, in the order they arose.
template <class Data = void>
struct OperationResult {
    std::optional<Data> data;  // present on success only
    std::vector<std::string> messages;
    std::vector<std::string> errors;

    static OperationResult failure(std::string error) {
        return {std::nullopt, {}, {std::move(error)}};
    }

    friend bool operator==(const OperationResult&, const OperationResult&) = default;
};

// For operations that never carry data (the PIN change): only the texts.
template <>
struct OperationResult<void> {
    std::vector<std::string> messages;
    std::vector<std::string> errors;

    static OperationResult failure(std::string error) { return {{}, {std::move(error)}}; }

    friend bool operator==(const OperationResult&, const OperationResult&) = default;
};

}  // namespace corvane
