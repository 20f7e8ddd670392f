#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "install_tree.hpp"
#include "read_only.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::InstallTree;
using test_support::read_file;

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

struct AutostartFiles {
    fs::path desktop;
    fs::path marker;
    explicit AutostartFiles(const InstallTree& tree)
        : desktop(tree.home() / ".config/autostart/HaldenImzaAraci.desktop"),
          marker(tree.home() / ".local/share/Halden Imza Araci/.autostart_initialized") {}
};

enum class Before { Nothing, Enabled, SwitchedOff };

struct Case {
    std::vector<std::string> arguments;
    Before before;
    int exit_code;
    std::string out;         // whole standard output
    std::string error_line;  // a line of standard error, which lands in app_trace.log; "" for none
    bool desktop_after;
    bool marker_after;
};

void prepare(const InstallTree& tree, Before before) {
    const AutostartFiles files(tree);
    if (before == Before::Nothing) {
        return;
    }
    fs::create_directories(files.desktop.parent_path());
    fs::create_directories(files.marker.parent_path());
    test_support::write_file(files.marker, "1");
    test_support::write_file(files.desktop,
                             "[Desktop Entry]\nType=Application\nExec=/somewhere/else\n" +
                                 std::string(before == Before::SwitchedOff ? "Hidden=true\n" : ""));
}

TEST(ProcessModes, AdministrationRunsPrintTheirLineAndExitCode) {
    const std::string missing_entry_prefix =
        "[AUTOSTART][HATA] Otomatik başlatma girişi kaldırılamadı: ";
    const std::vector<Case> cases = {
        {{"--autostart=ON"}, Before::Nothing, 0, "[AUTOSTART] Ayarlandı: AÇIK\n", "", true, true},
        {{"--autostart=on"}, Before::SwitchedOff, 0, "[AUTOSTART] Ayarlandı: AÇIK\n", "", true, true},
        {{"--autostart=off"}, Before::Enabled, 0, "[AUTOSTART] Ayarlandı: KAPALI\n", "", false, true},
        // Already off: the choice is recorded so the first agent start will not switch it on.
        {{"--autostart=off"}, Before::Nothing, 0, "[AUTOSTART] Ayarlandı: KAPALI\n", "", false, true},
        {{"--autostart=status"}, Before::Nothing, 0, "[AUTOSTART] Durum: KAPALI\n", "", false, false},
        {{"--autostart=status"}, Before::Enabled, 0, "[AUTOSTART] Durum: AÇIK\n", "", true, true},
        {{"--autostart=StAtUs"}, Before::SwitchedOff, 0, "[AUTOSTART] Durum: KAPALI\n", "", true, true},
        {{"--autostart="}, Before::Nothing, 2, "",
         "[AUTOSTART][HATA] Geçersiz değer: '' (on|off|status bekleniyor)", false, false},
        {{"--autostart=Yes", "--autostart=on"}, Before::Nothing, 2, "",
         "[AUTOSTART][HATA] Geçersiz değer: 'yes' (on|off|status bekleniyor)", false, false},
        {{"--uninstall", "--autostart=on"}, Before::Enabled, 0, "", "REMOVED", false, false},
        {{"--disable-autostart", "--tray"}, Before::SwitchedOff, 0, "", "REMOVED", false, false},
        {{"--disable-autostart"}, Before::Nothing, 0, "", "MISSING", false, false},
        {{"--pkcs11-worker", "--autostart=on", "--uninstall"}, Before::Nothing, 0, "", "", false, false},
        // Not an administration option: the agent, which finds no display here.
        {{"--AUTOSTART=on"}, Before::Nothing, 1, "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const InstallTree tree(TARNWELL_BINARY);
        const AutostartFiles files(tree);
        prepare(tree, c.before);
        const auto run = tree.run(c.arguments);
        EXPECT_EQ(run.status.code, c.exit_code);
        EXPECT_EQ(run.status.signal, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "") << "standard error goes into the log file";
        const std::string log = read_file(tree.app() / "app_trace.log");
        if (c.error_line == "REMOVED") {
            EXPECT_TRUE(has_line(log, "[AUTOSTART] Otomatik başlatma girişi kaldırıldı (" +
                                          files.desktop.string() + ")."))
                << log;
        } else if (c.error_line == "MISSING") {
            EXPECT_TRUE(has_line(log, missing_entry_prefix + files.desktop.string() +
                                          ": Dosya ya da dizin bulunamadı (os error 2)"))
                << log;
        } else if (!c.error_line.empty()) {
            EXPECT_TRUE(has_line(log, c.error_line)) << log;
        }
        EXPECT_EQ(fs::exists(files.desktop), c.desktop_after);
        EXPECT_EQ(fs::exists(files.marker), c.marker_after);
        if (c.marker_after) {
            EXPECT_EQ(read_file(files.marker), "1");
        }
    }
}

TEST(ProcessModes, AutostartOnFailsWithCodeOneWhenTheEntryCannotBeWritten) {
    const InstallTree tree(TARNWELL_BINARY);
    const fs::path config = tree.home() / ".config";
    fs::create_directories(config);
    const auto run = test_support::run_with_read_only({config}, tree.binary(), {"--autostart=on"},
                                                      tree.environment());
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    const std::string log = read_file(tree.app() / "app_trace.log");
    EXPECT_NE(("\n" + log).find("\n[AUTOSTART][HATA] Otomatik başlatma ayarı değiştirilemedi: "), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(tree.home() / ".local/share/Halden Imza Araci/.autostart_initialized"));
}

// The entry must start exactly this program from a folder whose name is full of characters that
// mean something to a shell or to the desktop-entry format. A real launcher reads the file; the
// registered program is then swapped for a script that records that it ran.
TEST(ProcessModes, RegisteredEntryStartsTheProgramFromAnAwkwardFolder) {
    const InstallTree tree(TARNWELL_BINARY, "Halden İmza $HOME \"q\" `id` \\b 'x'");
    const auto run = tree.run({"--autostart=on"});
    ASSERT_EQ(run.status.code, 0) << run.out;
    const fs::path ran = tree.root() / "ran";
    fs::remove(tree.binary());
    test_support::write_file(tree.binary(), "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + ran.string() + "'\n");
    fs::permissions(tree.binary(), fs::perms::owner_all);
    const auto launch = test_support::run_program(
        "/usr/bin/gio", {"launch", (tree.home() / ".config/autostart/HaldenImzaAraci.desktop").string()},
        tree.environment());
    ASSERT_EQ(launch.status.code, 0) << launch.err;
    for (int i = 0; i < 100 && !fs::exists(ran); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(read_file(ran), tree.binary().string() + "\n");
}

// The agent with no display to open its window on ends at once with code 1, also when many start
// together on a busy machine: each start has background threads running by then (the log writer,
// the crash scan), and the way out must not depend on what they happen to be doing.
TEST(ProcessModes, WithoutADisplayTheAgentEndsAtOnceEvenManyAtATime) {
    const InstallTree tree(TARNWELL_BINARY);
    // No per-user folder, hence no single-instance lock: every start goes the whole way.
    const auto environment = tree.environment({{"HOME", "relative/home"}});
    constexpr int kStarts = 12;
    std::vector<test_support::ProgramRun> runs(kStarts);
    std::vector<std::thread> starts;
    for (auto& run : runs) {
        starts.emplace_back([&] { run = test_support::run_program(tree.binary(), {}, environment); });
    }
    for (auto& start : starts) {
        start.join();
    }
    for (const auto& run : runs) {
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, (common::ExitStatus{.code = 1, .signal = 0})) << run.err;
    }
    const std::string log = read_file(tree.app() / "app_trace.log");
    std::size_t said = 0;
    for (std::size_t at = 0; (at = log.find("\n[PENCERE] Pencere olay döngüsü oluşturulamadı: ", at)) !=
                             std::string::npos;
         ++at) {
        ++said;
    }
    EXPECT_EQ(said, static_cast<std::size_t>(kStarts)) << log;
}

}  // namespace
