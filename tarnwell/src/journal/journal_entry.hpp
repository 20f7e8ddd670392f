#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/sign_request.hpp"

// One signing attempt as the signing journal keeps it. The PIN never reaches it: there is no place
// for one.
namespace tarnwell::journal {

struct JournalEntry {
    std::chrono::system_clock::time_point time;  // when the attempt ended; kept to the microsecond
    std::optional<std::string> origin;           // the page's origin; none: a program on this computer
    std::string certificate_owner;               // the signing certificate's common name, or ""
    std::string certificate_serial;              // its serial number in lower-case hex, or ""
    std::string hash_sha256;                     // lower-case hex SHA-256 of the hash that was signed
    bool success = false;
    std::string outcome;  // on failure the result's first error text; "" on success
    corvane::PinSource pin_source = corvane::PinSource::Window;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The entry for a finished signing at `time`. The certificate named is the one that signed: the
// slot certificate the result brings back, else the one the request named; owner and serial stay
// empty when neither can be read.
JournalEntry journal_entry_for(const corvane::SignRequest& request,
                               const corvane::OperationResult<corvane::SignatureData>& result,
                               std::chrono::system_clock::time_point time);

// The entry as one JSON object on one line (no line break at its end), with the keys "time",
// "origin", "owner", "serial", "hash_sha256", "success", "outcome" and "pin_source" in that order.
// Texts that are not UTF-8 are written with U+FFFD in place of what is broken.
std::string journal_line(const JournalEntry& entry);

// The entry of one line; none when the line is damaged (not such an object, a key missing or of
// the wrong kind). Keys it does not know are passed over.
std::optional<JournalEntry> read_journal_line(std::string_view line);

// The entries of a journal file's text, in file order; damaged lines are skipped.
std::vector<JournalEntry> read_journal_lines(std::string_view text);

}  // namespace tarnwell::journal
