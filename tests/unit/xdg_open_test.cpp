#include "app/xdg_open.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "temp_folder.hpp"

// The desktop's opener as the update dialog runs it: a stand-in xdg-open first on PATH records its
// argument and ends as told.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// PATH set to `folder` alone while this lives.
class PathOf {
  public:
    explicit PathOf(const fs::path& folder) : previous_(::getenv("PATH")) { ::setenv("PATH", folder.c_str(), 1); }
    ~PathOf() { ::setenv("PATH", previous_.c_str(), 1); }
    PathOf(const PathOf&) = delete;
    PathOf& operator=(const PathOf&) = delete;

  private:
    std::string previous_;
};

struct OpenerCase {
    const char* what;
    const char* body;  // the stand-in's shell commands after it records its argument
    std::optional<std::string> error;
};

TEST(XdgOpen, TheOpenersExitStatusDecides) {
    const OpenerCase cases[] = {
        {"opened", "exit 0", std::nullopt},
        {"no handler for the address", "exit 3", "xdg-open 3 çıkış koduyla sonlandı"},
        {"the handler failed", "exit 4", "xdg-open 4 çıkış koduyla sonlandı"},
        {"killed", "kill -9 $$", "xdg-open 9 sinyaliyle sonlandı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempFolder folder;
        const fs::path opener = folder / "xdg-open";
        test_support::write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (folder / "asked").string() +
                                             "\"\n" + c.body + "\n");
        fs::permissions(opener, fs::perms::owner_all);
        const PathOf path(folder.path());
        EXPECT_EQ(tarnwell::app::open_with_xdg_open("https://indir.example/kur 1.deb"), c.error);
        EXPECT_EQ(test_support::read_file(folder / "asked"), "https://indir.example/kur 1.deb");
    }
}

TEST(XdgOpen, AMissingOpenerIsSaidAndOneStillOpeningIsLeftToFinish) {
    const test_support::TempFolder folder;
    {
        const PathOf path(folder.path());
        EXPECT_EQ(tarnwell::app::open_with_xdg_open("https://bilgi.example"),
                  "xdg-open bulunamadı (xdg-utils kurulu değil)");
    }
    // A browser it started keeps it running: past the patience that counts as opened, and the
    // opener is not killed.
    const fs::path opener = folder / "xdg-open";
    test_support::write_file(opener, "#!/bin/sh\n/bin/sleep 1\n: > \"" + (folder / "finished").string() + "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    const PathOf path(folder.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tarnwell::app::open_with_xdg_open("https://bilgi.example", 200ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    for (int i = 0; i < 50 && !fs::exists(folder / "finished"); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(fs::exists(folder / "finished"));
}

}  // namespace
