#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

// What is decided about the web pages that want to use the signing service, by origin: the
// administrator's approvals, the user's approvals and refusals, each kept in its list file
// (origin_list.hpp), and the answers that hold for this run only. Shared by the service, which
// asks and records, and the window, which lists and takes answers back.
namespace corvane {

// The list files. Any may be missing; the user's are created when first written.
struct OriginApprovalFiles {
    std::optional<std::filesystem::path> administrator;  // policy beside the executable, read only
    std::optional<std::filesystem::path> user;           // the user's approvals, written by us
    std::optional<std::filesystem::path> refusals;       // the user's refusals, written by us
};

// "allowed_origins" beside the executable and in the per-user data folder, "refused_origins" in
// the per-user data folder.
OriginApprovalFiles product_origin_approval_files();

enum class OriginDecision { Admitted, Refused, Undecided };

// The decided origins as the window lists them, each list in origin_key form, sorted, without
// repeats, no origin in two of them.
struct OriginListing {
    std::vector<std::string> administrator;  // admitted by the administrator, for good
    std::vector<std::string> approved;       // the user's approvals
    std::vector<std::string> refused;        // the user's refusals, stored or for this run
    // Changes whenever the lists do.
    std::uint64_t generation = 0;
};

// Thread-safe. The files are read again at every decision and listing, so an edit made by hand
// counts at once; a file that cannot be read lists nothing (and is reported in the log once).
class OriginDecisions {
  public:
    explicit OriginDecisions(OriginApprovalFiles files);

    // Refused for an origin that is never served (origin_has_allowed_form). Admitted when the
    // administrator lists it; otherwise the user's answer: one that holds for this run only first,
    // then the files, where a refusal counts before an approval of the same origin. Undecided when
    // there is no answer.
    OriginDecision decision(std::string_view origin);

    // The user's answers, stored: the origin goes into one of the user's files and out of the
    // other. An answer that cannot be stored so that it counts after a restart still holds for
    // the rest of the run, and the error is returned.
    common::Result<void> approve(std::string_view origin);
    common::Result<void> refuse(std::string_view origin);
    // A question that ended unanswered: refused for the rest of the run, nothing stored.
    void refuse_for_this_run(std::string_view origin);
    // Takes the user's answer back, stored or for this run, so the origin is asked about again;
    // an error when the answer is still there afterwards (a file could not be written). An origin
    // the administrator lists cannot be forgotten: an error, and nothing changes.
    common::Result<void> forget(std::string_view origin);

    // The lists as the files and this run's answers make them now.
    OriginListing listing();
    // The generation of the last listing or decision, or of the last change made through this
    // object (no file is read).
    [[nodiscard]] std::uint64_t generation() const;

  private:
    std::vector<std::string> read_locked(const std::optional<std::filesystem::path>& file);
    // Reads the files, merges this run's answers and moves the generation on when the result
    // differs from the last one.
    const OriginListing& current_locked();
    // An answer the files hold when `stored` succeeded, else one for this run.
    common::Result<void> record_locked(const std::string& origin, bool allowed,
                                       common::Result<void> stored);

    const OriginApprovalFiles files_;
    mutable std::mutex mutex_;
    std::map<std::string, bool, std::less<>> this_run_;  // answers not stored, by origin key
    OriginListing current_;
    std::map<std::filesystem::path, std::string> read_errors_;  // reported, until a read succeeds
};

// The product's one OriginDecisions over product_origin_approval_files(), made at its first use;
// the service and the window hold the same one.
std::shared_ptr<OriginDecisions> product_origin_decisions();

}  // namespace corvane
