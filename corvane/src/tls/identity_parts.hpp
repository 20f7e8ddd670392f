#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

// The pieces of the user's TLS identity: issuing one in memory, and putting its files in place.
namespace corvane::tls {

inline constexpr std::string_view kLeafCertificateFile = "localhost.pem";
inline constexpr std::string_view kLeafKeyFile = "localhost.key";

struct IssuedIdentity {
    std::string leaf_pem;
    std::string key_pem;  // the leaf's key; the authority's key is gone by the time this exists
    std::string authority_pem;
    std::chrono::system_clock::time_point expires;
};

// A new authority and a leaf issued by it, valid from shortly before `now`. `owner` names the
// user in the authority's name, so that the user's browser stores tell one user's from another's.
common::Result<IssuedIdentity> issue_identity(std::chrono::system_clock::time_point now,
                                              std::string_view owner);

// When the stored leaf certificate expires (the epoch when it cannot be read).
std::chrono::system_clock::time_point stored_leaf_expiry(const std::filesystem::path& folder);

}  // namespace corvane::tls
