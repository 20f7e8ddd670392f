#include "main/browser_policy_commands.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/brand.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "corvane/origin_list.hpp"
#include "policy/browser_policies.hpp"
#include "trust/browser_trust.hpp"

namespace tarnwell {
namespace {

namespace log = common::log;
constexpr std::string_view kTarget = "Tarnwell::browser_policies";

// Where each browser reads its mandatory policies. Chromium and Google Chrome get their folders
// made; the others only when installed, which their package shows by the folder. Firefox (also
// Debian's firefox-esr) reads only /etc/firefox/policies/policies.json of the system folders.
policy::PolicyTargets product_targets() {
    const std::string ours(common::BRAND_SLUG_LOWER);
    return policy::PolicyTargets{
        .chromium = {{"Chromium", "/etc/chromium/policies/managed", true},
                     {"Google Chrome", "/etc/opt/chrome/policies/managed", true},
                     {"Brave", "/etc/brave/policies/managed", false},
                     {"Microsoft Edge", "/etc/opt/edge/policies/managed", false},
                     {"Vivaldi", "/etc/vivaldi/policies/managed", false}},
        .policy_file_name = ours + ".json",
        .firefox_policies = "/etc/firefox/policies/policies.json",
        // The name each user's agent gives that user's authority in ~/.mozilla/certificates.
        .firefox_certificate = std::string(trust::kFirefoxAuthorityFile),
    };
}

void print_line(int fd, const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(fd, line.data(), line.size());
}

void report_failure(int error_fd, const std::string& text) {
    log::warn(kTarget, text);
    print_line(error_fd, "[İLKE][HATA] " + text);
}

int report(const std::vector<policy::PolicyOutcome>& outcomes, int error_fd) {
    for (const auto& outcome : outcomes) {
        if (outcome.failed) {
            report_failure(error_fd, outcome.text);
        } else {
            log::info(kTarget, outcome.text);
            print_line(STDOUT_FILENO, "[İLKE] " + outcome.text);
        }
    }
    return std::ranges::any_of(outcomes, &policy::PolicyOutcome::failed) ? 2 : 0;
}

// Policies live in /etc: only root may change them, and a run as anyone else would half-work.
bool refused_unless_root(int error_fd, std::string_view option) {
    if (::geteuid() == 0) {
        return false;
    }
    const auto program = common::executable_path();
    report_failure(error_fd, fmt::format("Tarayıcı ilkelerini yalnızca root değiştirebilir; "
                                         "komutu sudo ile çalıştırın: sudo {} {}",
                                         program ? program->string() : "tarnwell", option));
    return true;
}

}  // namespace

int apply_browser_policies(int error_fd) {
    if (refused_unless_root(error_fd, "--apply-browser-policies")) {
        return 1;
    }
    const auto root = common::app_root();
    const auto origins =
        root ? corvane::read_origin_list(*root / "allowed_origins")
             : common::Result<std::vector<std::string>>(std::unexpected(root.error()));
    if (!origins) {
        report_failure(error_fd, "Onaylı kaynaklar okunamadı; hiçbir ilke yazılmadı: " +
                                     origins.error().full_text());
        return 1;
    }
    return report(policy::apply_browser_policies(product_targets(), *origins), error_fd);
}

int remove_browser_policies(int error_fd) {
    if (refused_unless_root(error_fd, "--remove-browser-policies")) {
        return 1;
    }
    return report(policy::remove_browser_policies(product_targets()), error_fd);
}

}  // namespace tarnwell
