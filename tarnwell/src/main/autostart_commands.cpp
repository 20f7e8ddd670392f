#include "main/autostart_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "main/autostart.hpp"

namespace tarnwell {
namespace {

// Standard error is unbuffered and, after start-up, the log file: one write per line keeps lines
// of several processes apart.
void print_error_line(const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

void print_output_line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// "off" is reached when there is no entry to remove: the user's choice holds and is recorded by the
// marker, so the next agent start does not switch start at logon on against it.
common::Result<void> switch_off(const AutostartEntry& entry) {
    const auto file = autostart_file_path(entry.name);
    std::error_code error;
    if (file && std::filesystem::symlink_status(*file, error).type() == std::filesystem::file_type::not_found) {
        return {};
    }
    return autostart_disable(entry);
}

std::string state_text() { return autostart_is_enabled() ? "AÇIK" : "KAPALI"; }

}  // namespace

int remove_autostart() {
    if (const auto entry = AutostartEntry::build(); !entry) {
        print_error_line("[AUTOSTART][HATA] Otomatik başlatma kaydı oluşturulamadı; kaldırma atlandı: " +
                         entry.error().full_text());
    } else if (const auto removed = autostart_disable(*entry); !removed) {
        print_error_line("[AUTOSTART][HATA] Otomatik başlatma girişi kaldırılamadı: " +
                         removed.error().full_text());
    } else {
        print_error_line("[AUTOSTART] Otomatik başlatma girişi kaldırıldı (" +
                         autostart_file_path(entry->name).value_or(entry->name).string() + ").");
    }
    if (const auto marker = autostart_marker_path()) {
        ::unlink(marker->c_str());
    }
    return 0;
}

int set_autostart(const std::string& value) {
    if (value == "status") {
        print_output_line("[AUTOSTART] Durum: " + state_text());
        return 0;
    }
    if (value != "on" && value != "off") {
        print_error_line("[AUTOSTART][HATA] Geçersiz değer: '" + value + "' (on|off|status bekleniyor)");
        return 2;
    }
    const auto entry = AutostartEntry::build();
    if (!entry) {
        print_error_line("[AUTOSTART][HATA] Otomatik başlatma kaydı oluşturulamadı.");
        return 1;
    }
    const auto changed = value == "on" ? autostart_enable(*entry) : switch_off(*entry);
    if (!changed) {
        print_error_line("[AUTOSTART][HATA] Otomatik başlatma ayarı değiştirilemedi: " +
                         changed.error().full_text());
        return 1;
    }
    write_autostart_marker();
    print_output_line("[AUTOSTART] Ayarlandı: " + state_text());
    return 0;
}

void autostart_first_run_and_report() {
    // Set up once per user: after the marker exists the user's choice stands, whatever it is.
    if (const auto marker = autostart_marker_path()) {
        struct stat attributes {};
        if (::stat(marker->c_str(), &attributes) != 0) {
            if (const auto entry = AutostartEntry::build(); entry && autostart_enable(*entry)) {
                write_autostart_marker();
            }
        }
    }
    print_error_line("[AUTOSTART] Sistemle birlikte başlatma durumu: " + state_text() +
                     " (değiştirmek için --autostart=on|off)");
}

}  // namespace tarnwell
