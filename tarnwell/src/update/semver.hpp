#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Semantic Versioning 2.0.0, strictly: the update check compares the server's version with ours
// and must never take a malformed text for a newer release.
namespace tarnwell::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers after "-", in order
    std::vector<std::string> build;        // identifiers after "+", in order

    friend bool operator==(const Version&, const Version&) = default;
};

// MAJOR.MINOR.PATCH without leading zeros, optional "-pre.release" and "+build" identifiers of
// ASCII letters, digits and "-". Nothing else: no blanks around it, no "v" in front. The reason
// of a refusal is Turkish.
std::expected<Version, std::string> parse_version(std::string_view text);

// True exactly when `a` orders after `b`. Beyond the precedence rules, build metadata breaks the
// remaining ties so that two different texts never count as the same release.
bool version_is_newer(const Version& a, const Version& b);

}  // namespace tarnwell::update
