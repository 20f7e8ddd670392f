#pragma once

#include <string>

#include "corvane/card_records.hpp"
#include "corvane/operation_result.hpp"
#include "corvane/sign_request.hpp"
#include "journal/journal_entry.hpp"
#include "journal/signing_journal.hpp"
#include "notify/desktop_notification.hpp"

// What follows every signing attempt: it goes into the journal, and a signature made with a PIN
// the page sent itself is announced on the desktop, since the user saw no dialog for it.
namespace tarnwell::journal {

struct SigningNotice {
    std::string summary;  // "{origin} imza attı · {owner}"
    std::string body;     // the certificate's serial number and the time
};

// The desktop notice of a signature that `entry` records.
SigningNotice signing_notice(const JournalEntry& entry);

// Records the attempt in `journal` (none: not recorded); when the page sent the PIN and the
// signature was made, posts its notice to `notifier` (none: no notice). Never fails: journal and
// notifier report their own troubles.
void record_signing(SigningJournal* journal, notify::DesktopNotifier* notifier,
                    const corvane::SignRequest& request,
                    const corvane::OperationResult<corvane::SignatureData>& result);

}  // namespace tarnwell::journal
