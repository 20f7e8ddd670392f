#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/ui_bridge.hpp"

// Which web pages may use the signing service. A page is known by its Origin header; the user
// approves an origin once and the approval is kept.
namespace corvane {

// The approval lists, one origin per line. Either may be missing.
struct OriginApprovalFiles {
    std::optional<std::filesystem::path> administrator;  // policy beside the executable, read only
    std::optional<std::filesystem::path> user;           // the user's approvals, written by us
};

// "allowed_origins" beside the executable and in the per-user data folder.
OriginApprovalFiles product_origin_approval_files();

// How long a connection waits for the user to answer an origin question.
inline constexpr std::chrono::milliseconds kConsentAnswerLimit = std::chrono::seconds(60);

// Shared by every connection of a service. Approved origins (either file, or a yes given in this
// run) are admitted at once; refused ones (a no given in this run, or an origin of a form that is
// never served) at once too. Any other origin is put to the user through the consent queue, one
// question at a time: connections from the origin being asked wait for the same answer, and an
// origin that would need a second question meanwhile is refused. A yes is added to the user's file.
class OriginGate : public std::enable_shared_from_this<OriginGate> {
  public:
    OriginGate(OriginApprovalFiles files, std::optional<ConsentSender> ask,
               std::chrono::milliseconds answer_limit);

    // True when the page may connect. Must be awaited on a strand (a connection's executor):
    // the answer wakes the waiting connection through it.
    boost::asio::awaitable<bool> admits(std::string origin);

    // Called before the service's runtime goes away: later answers are ignored and touch none of
    // its timers.
    void close();

  private:
    struct Question;

    bool listed_in_files(const std::string& key) const;
    // The answer for every waiter; a user's answer (`remember`) also holds for the rest of the run
    // and a yes is stored.
    void settle(const std::shared_ptr<Question>& question, bool allowed, bool remember);

    const OriginApprovalFiles files_;
    const std::optional<ConsentSender> ask_;
    const std::chrono::milliseconds answer_limit_;

    mutable std::mutex mutex_;
    std::map<std::string, bool, std::less<>> answers_;                  // by origin key, this run
    std::map<std::string, std::shared_ptr<Question>, std::less<>> open_;  // questions being asked
    bool closed_ = false;
};

}  // namespace corvane
