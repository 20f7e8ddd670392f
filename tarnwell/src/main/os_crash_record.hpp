#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

// The texts of os_crashes.log: one record per crash that the operating system noted for this
// program, and a status line for a scan that found nothing new.
namespace tarnwell {

// The journal's message ids of systemd-coredump's records: a process that dumped core, and a
// program's own report of its failure.
inline constexpr std::string_view kCoredumpMessageId = "fc2e22bc6ee647b6b90729ab34a250b1";
inline constexpr std::string_view kBacktraceMessageId = "1f4e0a44a88649939aaea34fc6da8c95";

// One crash as its record shows it. Unknown texts are "<bilinmiyor>".
struct OsCrashEvent {
    std::string key;  // the crash's identity, which keeps it to one record across scans
    std::string time;
    std::string event_id;
    std::string provider;  // "<bilinmiyor>" is shown when empty
    std::string application_name;
    std::string application_path;
    std::string module_name;
    std::string module_path;
    std::optional<int> signal;
};

// The record from its leading line break to the line break after the closing rule.
std::string os_crash_record_text(const OsCrashEvent& event);

// "[OK] [<time>] OS crash taraması tamamlandı. …" with its line break.
std::string os_crash_status_line(std::string_view time);

// The keys of the records in an existing os_crashes.log: the trimmed text after the first ":" of
// every line that starts, after white space, with "KAYIT_NO". None when `file` is not UTF-8.
std::set<std::string, std::less<>> known_crash_keys(std::string_view file);

}  // namespace tarnwell
