#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The system browser policies the agent needs: the Chromium family's permission for the approved
// pages to reach it on loopback, and Firefox's entry for the users' local authorities. Written
// and taken out again by an administrator (the package's scripts) as root.
namespace tarnwell::policy {

// A Chromium-family browser's folder of mandatory policies.
struct ChromiumPolicyFolder {
    std::string browser;  // the name administrators know: "Google Chrome"
    std::filesystem::path folder;
    bool create_when_missing;  // false: no folder means the browser is not installed
};

struct PolicyTargets {
    std::vector<ChromiumPolicyFolder> chromium;
    std::string policy_file_name;            // ours, in each of those folders
    std::filesystem::path firefox_policies;  // Firefox's policies.json
    std::string firefox_certificate;         // the bare file name Firefox installs from each home
};

// One file's outcome, as a line for the administrator.
struct PolicyOutcome {
    bool failed = false;
    std::string text;  // "Chromium: …: /etc/chromium/policies/managed/…"
};

// Writes the Chromium-family files for `origins` (an empty list removes them instead: a file with
// an empty list would still be ours to keep) and adds our entry to Firefox's policies.json. A
// failure stops only its own file.
std::vector<PolicyOutcome> apply_browser_policies(const PolicyTargets& targets,
                                                  const std::vector<std::string>& origins);

// Takes out exactly what apply_browser_policies adds: our files, and our entry in Firefox's list.
std::vector<PolicyOutcome> remove_browser_policies(const PolicyTargets& targets);

}  // namespace tarnwell::policy
