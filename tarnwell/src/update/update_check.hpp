#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/texts/update_info.hpp"
#include "common/brand.hpp"
#include "corvane/message_queue.hpp"
#include "update/update_fetch.hpp"

// The agent's one update check per start: fetch the manifest, compare its version with ours and,
// only for a newer one, hand the whole manifest to the window.
namespace tarnwell::update {

// Where the product looks for its manifest.
inline constexpr std::string_view UPDATE_MANIFEST_URL =
    "https://guncelleme.halden.com.tr/tarnwell/update.json";

// The sending end of the window's update channel.
using UpdateSender = corvane::MessageSender<app::UpdateInfo>;

// Where the check's lines go: progress ("[UPDATE] …") and failures ("[UPDATE HATA] …").
struct UpdateReport {
    std::function<void(const std::string&)> progress;
    std::function<void(const std::string&)> failure;
};

// Progress on standard output, failures on standard error (which the application log takes in).
UpdateReport standard_streams_report();

struct UpdateCheckOptions {
    FetchSettings fetch;
    std::string current_version{common::APP_VERSION};
    UpdateReport report = standard_streams_report();
};

// The product's check: its manifest address, the system's CA store, no time limits, our version,
// the standard streams.
UpdateCheckOptions product_update_check_options();

// One check, start to end: every outcome is reported as one or more lines; a newer version is
// also sent on `sender`, once. Nothing is retried.
void check_for_update(const UpdateSender& sender, const UpdateCheckOptions& options);

// Runs check_for_update on a thread of its own and returns at once. The thread is never joined:
// without time limits a silent server may hold it until the process ends. Not being able to start
// a thread at all is fatal.
void start_update_check(UpdateSender sender, UpdateCheckOptions options);

}  // namespace tarnwell::update
