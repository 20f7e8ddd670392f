#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane {

struct TokenOwner {
    std::string owner_cn;
    std::string id_number;
    friend bool operator==(const TokenOwner&, const TokenOwner&) = default;
};

// Names the owner of a token from its certificate objects, offered in search order. The first
// signing-capable certificate with a common name settles it; until then the first certificate
// with a common name is kept as the fallback. Values that do not parse are passed over.
class OwnerSelection {
  public:
    // True once the owner is settled: later values change nothing and need not be read.
    bool offer(std::span<const std::uint8_t> value);

    // The settled owner, else the fallback, else two empty texts.
    [[nodiscard]] TokenOwner owner() const;

  private:
    std::optional<TokenOwner> settled_;
    std::optional<TokenOwner> fallback_;
};

}  // namespace corvane
