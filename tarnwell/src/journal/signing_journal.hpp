#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "journal/journal_entry.hpp"

// The user's record of every signing attempt: one line per entry in signing_journal.jsonl in the
// per-user data folder. Entries are recorded from the signing service's threads and read from the
// window's, so every call may come from any thread.
namespace tarnwell::journal {

class SigningJournal {
  public:
    static constexpr std::uintmax_t kDefaultSizeLimit = 1024 * 1024;

    // A journal in `folder` (made 0700 when missing, with the first entry). A file is never let
    // grow past `size_limit`: before that, it becomes signing_journal.1.jsonl (the one there
    // before is dropped) and a new file starts, so about two limits are kept at most.
    explicit SigningJournal(std::filesystem::path folder,
                            std::uintmax_t size_limit = kDefaultSizeLimit);

    // Appends the entry. A failure is logged and goes no further: a signing never stops for the
    // journal.
    void record(const JournalEntry& entry);

    // The newest `count` entries, newest first, from the file and the one it was rotated to.
    // Damaged lines are passed over; a file that cannot be read is logged and counts as empty.
    [[nodiscard]] std::vector<JournalEntry> latest(std::size_t count) const;

    // Changes with every record, so a reader knows when to read again.
    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_.load(); }

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }
    [[nodiscard]] const std::filesystem::path& rotated_file() const noexcept { return rotated_; }

  private:
    void append(const std::string& line);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::filesystem::path rotated_;
    std::uintmax_t size_limit_;
    mutable std::mutex mutex_;  // one writer or reader of the files at a time
    std::atomic<std::uint64_t> generation_{0};
};

// The user's journal in the per-user data folder; none (logged) when the environment names no
// such folder.
std::shared_ptr<SigningJournal> open_user_signing_journal();

}  // namespace tarnwell::journal
