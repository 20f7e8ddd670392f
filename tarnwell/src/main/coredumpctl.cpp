#include "main/coredumpctl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/process.hpp"
#include "common/utf8.hpp"

extern char** environ;

namespace tarnwell {
namespace {

// The user's environment, without what would put colour codes or links into the output.
std::vector<std::string> tool_environment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("SYSTEMD_COLORS=") && !text.starts_with("SYSTEMD_URLIFY=")) {
            environment.emplace_back(text);
        }
    }
    environment.emplace_back("SYSTEMD_COLORS=0");
    environment.emplace_back("SYSTEMD_URLIFY=0");
    return environment;
}

// What the tool says when the journal holds no record that matches.
constexpr std::string_view kNoRecords = "No coredumps found.";

ToolAnswer ask(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
               std::chrono::steady_clock::time_point deadline) {
    auto run = common::run_for_output(tool, arguments, tool_environment(), deadline);
    if (!run) {
        return std::unexpected(ToolFailure::NotStarted);
    }
    if (run->timed_out) {
        return std::unexpected(ToolFailure::TimedOut);
    }
    if (run->status != common::ExitStatus{}) {
        // Only its words tell "no records" from a real failure: asked again, with them.
        auto again = common::run_for_output(tool, arguments, tool_environment(), deadline, true);
        if (!again) {
            return std::unexpected(ToolFailure::NotStarted);
        }
        if (again->timed_out) {
            return std::unexpected(ToolFailure::TimedOut);
        }
        if (again->status == common::ExitStatus{1, 0} && again->out.find(kNoRecords) != std::string::npos) {
            return std::string();
        }
        return std::unexpected(ToolFailure::Failed);
    }
    if (!common::is_valid_utf8(run->out)) {
        return std::unexpected(ToolFailure::Unreadable);
    }
    return std::move(run->out);
}

// "@<seconds>.<microseconds>": the tool's own time form, exact to the microsecond.
std::string journal_time(std::uint64_t time_us) {
    return fmt::format("@{}.{:06}", time_us / 1'000'000, time_us % 1'000'000);
}

}  // namespace

ToolAnswer coredumpctl_list(const std::filesystem::path& tool,
                            std::chrono::steady_clock::time_point deadline) {
    return ask(tool, {"list", "--json=short", "--reverse", "--no-pager", "-n", "50"}, deadline);
}

ToolAnswer coredumpctl_info(const std::filesystem::path& tool,
                            std::span<const CoredumpEntry> entries,
                            std::chrono::steady_clock::time_point deadline) {
    if (entries.empty()) {
        return std::string();
    }
    const auto [oldest, newest] = std::ranges::minmax(entries, {}, &CoredumpEntry::time_us);
    std::vector<std::string> arguments = {"info", "--no-pager", "--reverse",
                                          "--since=" + journal_time(oldest.time_us),
                                          "--until=" + journal_time(newest.time_us)};
    // Matches on one field are alternatives to the journal; together with the time window they
    // pick these records and hardly any other.
    std::set<std::int64_t> pids;
    for (const CoredumpEntry& entry : entries) {
        if (pids.insert(entry.pid).second) {
            arguments.push_back(fmt::format("COREDUMP_PID={}", entry.pid));
        }
    }
    return ask(tool, arguments, deadline);
}

}  // namespace tarnwell
