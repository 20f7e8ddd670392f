#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The certificate databases the user's browsers read on Linux: NSS databases, one shared by the
// Chromium family, one per Firefox profile (native, snap and flatpak installations).
namespace tarnwell::trust {

struct BrowserStore {
    std::filesystem::path folder;  // holds cert9.db
    std::string label;             // for the log: which browser, which profile
};

// Every store of the user whose home is `home`, in a stable order. The Chromium family reads
// ~/.pki/nssdb when that folder exists and ~/.local/share/pki/nssdb otherwise; ~/.pki/nssdb is
// never made here, since its mere existence switches Chromium to it.
std::vector<BrowserStore> browser_stores(const std::filesystem::path& home);

}  // namespace tarnwell::trust
