/*
 * Runs the update check as a straight sequence of fetch, decode, parse both versions, compare and
 * send. A failing step writes one failure line and returns, so the sender is reached only with a
 * decoded manifest whose version is strictly newer. Address, limits, current version and output
 * all come in through the options, which lets the same sequence run with other settings. The
 * threaded entry point only moves its arguments into a detached thread and runs that sequence
 * there.
 */
#include "update/update_check.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "common/debug_text.hpp"
#include "common/system_error_text.hpp"
#include "main/crash_log.hpp"
#include "update/http_status_text.hpp"
#include "update/semver.hpp"
#include "update/update_info_debug.hpp"
#include "update/update_manifest.hpp"

namespace tarnwell::update {
namespace {

void print_line(std::FILE* stream, const std::string& line) {
    const std::string text = line + '\n';  // one write, so lines of other threads stay whole
    std::fwrite(text.data(), 1, text.size(), stream);
    // Standard output is fully buffered when it goes to a file or pipe; flushing makes the line
    // appear at once.
    std::fflush(stream);
}

}  // namespace

UpdateReport standard_streams_report() {
    return {[](const std::string& line) { print_line(stdout, line); },
            [](const std::string& line) { print_line(stderr, line); }};
}

UpdateCheckOptions product_update_check_options() {
    UpdateCheckOptions options;
    options.fetch.url = std::string(UPDATE_MANIFEST_URL);
    return options;
}

void check_for_update(const UpdateSender& sender, const UpdateCheckOptions& options) {
    // Both callbacks must be set: calling an empty std::function throws std::bad_function_call.
    const UpdateReport& report = options.report;
    report.progress("[UPDATE] Güncelleme kontrolü başlıyor...");
    report.progress("[UPDATE] Hedef URL: " + options.fetch.url);

    auto response = fetch_https(options.fetch);
    // Only a request without a final response ends here; a body that failed on the way is handled
    // below, after the status line.
    if (!response) {
        report.failure("[UPDATE HATA] URL'ye bağlanılamadı veya istek reddedildi: " +
                       response.error());
        return;
    }
    // The status is only reported: whatever the body is, it must decode as a manifest.
    report.progress("[UPDATE] Sunucuya bağlanıldı. HTTP Status: " +
                    http_status_text(response->status));

    // A failed body and a failed decode end in the same kind of error, so one branch reports both.
    auto info = response->body ? decode_update_manifest(*response->body)
                               : std::unexpected(std::move(response->body.error()));
    if (!info) {
        report.failure(
            "[UPDATE HATA] JSON ayrıştırma başarısız. Struct ile JSON uyuşmuyor olabilir: " +
            info.error());
        return;
    }
    report.progress("[UPDATE] JSON başarıyla okundu: " + update_info_debug(*info));
    // The server's text is quoted: it is not a version yet and may hold anything.
    report.progress(fmt::format("[UPDATE] Mevcut sürüm: {}, sunucudaki sürüm: {}",
                                common::debug_quoted(options.current_version),
                                common::debug_quoted(info->latest_version)));

    // Our own version is parsed first, so a malformed one ends the check before the server's is
    // parsed.
    const auto current = parse_version(options.current_version);
    if (!current) {
        report.failure("[UPDATE HATA] Mevcut sürüm SemVer formatında değil: " + current.error());
        return;
    }
    const auto latest = parse_version(info->latest_version);
    if (!latest) {
        report.failure("[UPDATE HATA] Sunucu sürümü (JSON) SemVer formatında değil: " +
                       latest.error());
        return;
    }
    // The server's version must be the first argument. An equal or older one stops here, so a
    // downgrade is never announced.
    if (!version_is_newer(*latest, *current)) {
        report.progress("[UPDATE] Uygulama güncel. İşlem iptal.");
        return;
    }
    report.progress("[UPDATE] YENİ SÜRÜM VAR! UI'a bildirim gönderilecek.");
    // A window that has already closed its end simply does not get it.
    sender.send(std::move(*info));
}

void start_update_check(UpdateSender sender, UpdateCheckOptions options) {
    try {
        // The thread outlives this call, so the closure owns the sender and options instead of
        // referring to the caller's.
        std::thread([sender = std::move(sender), options = std::move(options)] {
            check_for_update(sender, options);
        }).detach();
    } catch (const std::system_error& failure) {
        // Reached when the std::thread constructor cannot start a thread. Exceptions thrown inside
        // the new thread do not arrive here.
        fatal("Güncelleme çalışma ortamı başlatılamadı: " +
              common::system_error_text(failure.code().value()));
    }
}

}  // namespace tarnwell::update
