/*
 * Walks the first-run set-up through four prepared home folders and checks the reported line,
 * whether the desktop entry exists, and the marker. Each case lays down the files an earlier run
 * or the user would have left, starts capturing standard error, and only then makes the call. The
 * marker decides: without it an entry is written, with it a missing entry stays missing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "log_capture.hpp"
#include "main/autostart_commands.hpp"
#include "temp_folder.hpp"

// The agent's own set-up of start at logon: once per user, then the user's choice stands.
namespace {

namespace fs = std::filesystem;

// Each value except Nothing comes with the marker; TurnedOffByCommand is the marker with no
// desktop entry.
enum class Before { Nothing, Enabled, SwitchedOff, TurnedOffByCommand };

struct Case {
    const char* name;
    Before before;
    const char* state;  // in the line on standard error
    // Existence of the entry, not its state: SwitchedOff reports KAPALI although its file, with
    // Hidden=true, is still there.
    bool desktop_after;
};

TEST(AutostartFirstRun, SetsUpOnceAndThenKeepsTheUsersChoice) {
    for (const Case& c : {Case{"first start", Before::Nothing, "AÇIK", true},
                          Case{"already on", Before::Enabled, "AÇIK", true},
                          Case{"switched off in the startup manager", Before::SwitchedOff, "KAPALI", true},
                          Case{"--autostart=off earlier", Before::TurnedOffByCommand, "KAPALI", false}}) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so one case's marker cannot reach the next.
        const test_support::TempFolder home;
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Both paths are the XDG defaults below HOME, which is why the two XDG variables are unset
        // first.
        const fs::path desktop = home / ".config/autostart/HaldenImzaAraci.desktop";
        const fs::path marker = home / ".local/share/Halden Imza Araci/.autostart_initialized";
        if (c.before != Before::Nothing) {
            fs::create_directories(marker.parent_path());
            test_support::write_file(marker, "1");
        }
        if (c.before == Before::Enabled || c.before == Before::SwitchedOff) {
            fs::create_directories(desktop.parent_path());
            test_support::write_file(desktop, "[Desktop Entry]\nType=Application\nExec=/elsewhere\n" +
                                                  std::string(c.before == Before::SwitchedOff ? "Hidden=true\n" : ""));
        }
        const test_support::StderrCapture err;
        tarnwell::autostart_first_run_and_report();
        EXPECT_EQ(err.text(), std::string("[AUTOSTART] Sistemle birlikte başlatma durumu: ") + c.state +
                                  " (değiştirmek için --autostart=on|off)\n");
        EXPECT_EQ(fs::exists(desktop), c.desktop_after);
        ASSERT_TRUE(fs::exists(marker));
        EXPECT_EQ(test_support::read_file(marker), "1");
        if (c.before == Before::Nothing) {
            // Written for this program, as the command line would have.
            EXPECT_NE(test_support::read_file(desktop).find("Exec="), std::string::npos);
        }
    }
}

}  // namespace
