#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

// One NSS certificate database, changed through NSS's own certutil: it knows the database's
// locking and formats, and a browser holding the database open keeps working.
namespace tarnwell::trust {

class NssDatabase {
  public:
    NssDatabase(std::filesystem::path certutil, std::filesystem::path folder)
        : certutil_(std::move(certutil)), folder_(std::move(folder)) {}

    // A new empty database without a password, as the browsers make them.
    common::Result<void> create() const;
    // The SHA-256 fingerprints (hex) of the certificates stored under `nickname`.
    common::Result<std::vector<std::string>> fingerprints(const std::string& nickname) const;
    // Whether the certificate under `nickname` is trusted to issue TLS server certificates.
    common::Result<bool> trusted_for_servers(const std::string& nickname) const;
    // Stores the certificate in `file` under `nickname`, trusted to issue TLS server certificates.
    common::Result<void> add_authority(const std::string& nickname, const std::filesystem::path& file) const;
    // Deletes every certificate stored under `nickname`.
    common::Result<void> remove(const std::string& nickname) const;

  private:
    struct Output {
        int code;
        std::string text;
    };
    common::Result<Output> run(std::vector<std::string> arguments) const;

    std::filesystem::path certutil_;
    std::filesystem::path folder_;
};

// The SHA-256 fingerprints (hex) of the certificates in PEM `text`, in order.
std::vector<std::string> pem_fingerprints(std::string_view text);

}  // namespace tarnwell::trust
