#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/coredump_records.hpp"
#include "main/os_crash_record.hpp"

// From systemd-coredump's records to the crashes of this program that os_crashes.log shows.
namespace tarnwell {

// The name that marks a record as ours: the executable's file name in ASCII lower case, or the
// brand's slug when the file name is not UTF-8.
std::string crash_program_name(const std::filesystem::path& executable);

// A record is ours when the file name of its executable, lower-cased, contains `program_name`.
// Only the file name: a folder named after the program holds other programs too.
bool is_own_crash(const CoredumpEntry& entry, std::string_view program_name);

// A crash's identity: when the journal took it and the process id, "<microseconds>|<pid>".
std::string crash_key(const CoredumpEntry& entry);

// The crashes of `entries`, in their order, each with the details of the first info block not yet
// taken that names the same process id and executable. A crash without a block still gets its
// record, with an unknown module.
std::vector<OsCrashEvent> os_crash_events(std::span<const CoredumpEntry> entries,
                                          std::span<const CoredumpInfo> infos);

}  // namespace tarnwell
