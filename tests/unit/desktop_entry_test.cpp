/*
 * Covers both directions of the autostart file: quoting a program path and writing the entry, then
 * reading an entry back to decide whether it would start anything. The writer's result is also
 * passed to the reader, so the two must agree on what counts as enabled.
 */
#include <gtest/gtest.h>

#include "main/desktop_entry.hpp"

namespace {

TEST(DesktopEntry, QuotesTheProgramPerTheDesktopEntryRules) {
    // Two escapes are stacked. Quoting puts a backslash before a quote, dollar, backtick or
    // backslash, and the file's string rules then double each backslash, so one backslash in the
    // path ends as four. A percent sign is doubled because a single one would begin a field code.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/halden/tarnwell", R"("/opt/halden/tarnwell")"},
        {"/home/ay şe/Halden İmza/tarnwell", R"("/home/ay şe/Halden İmza/tarnwell")"},
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/100%/x", R"("/100%%/x")"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(tarnwell::exec_argument(path), expected) << path;
    }
}

TEST(DesktopEntry, WritesAnEnabledApplicationEntry) {
    EXPECT_EQ(tarnwell::autostart_desktop_text("/opt/h i/tarnwell"),
              "[Desktop Entry]\nType=Application\nName=Halden İmza Aracı\n"
              "Exec=\"/opt/h i/tarnwell\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(tarnwell::desktop_entry_starts(tarnwell::autostart_desktop_text("/x")));
}

TEST(DesktopEntry, SeesWhatAStartupManagerSwitchedOff) {
    // Starting needs an Exec key and no switch-off key, both within the [Desktop Entry] group.
    // Blanks around the equals sign and a trailing carriage return must not hide a "true".
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[Desktop Entry]\nExec=x\n", true},
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=x\nHidden = true\r\n", false},
        {"[Desktop Entry]\nExec=x\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nExec=x\n[Other Group]\nHidden=true\n", true},  // another group's key
        {"[Desktop Entry]\nExec=x\n# Hidden=true\n", true},
        {"[Desktop Entry]\nName=x\n", false},  // nothing to start
        {"", false},
    };
    for (const auto& [text, starts] : cases) {
        EXPECT_EQ(tarnwell::desktop_entry_starts(text), starts) << text;
    }
}

}  // namespace
