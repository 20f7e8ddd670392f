/*
 * Crash reports are checked byte for byte: the full record, its time, the signal description and
 * the numbered backtrace lines. Most formatters under test write into a buffer supplied by the
 * caller and return a length, so the tests size a string first, let it be filled and then shrink
 * it to that length. The Turkish texts are part of the expected output, so changing a label or its
 * padding means changing these strings too.
 */
#include "main/crash_record.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace {

using tarnwell::CrashRecord;

// Labels are padded to ten characters, not ten bytes: "SÜRÜM" gets five blanks although it takes
// seven bytes in UTF-8, which keeps the colons aligned. The version and platform lines come from
// the formatter, not from the record, so a version change has to be repeated in this expected
// text.
TEST(CrashRecord, LinesColumnsAndRulesAreExact) {
    const CrashRecord record{
        .time = "2026-03-07 09:05:00 UTC",
        .executable = "/opt/Halden İmza Aracı/tarnwell",
        .thread = "wss-server",
        .location = "tarnwell/src/main/main.cpp:118:9",
        .payload = "kart oturumu beklenmedik biçimde kapandı",
        .backtrace =
            "   0: /opt/tarnwell(+0x1a2b) [0x55d0c0001a2b]\n"
            "   1: /lib/x86_64-linux-gnu/libc.so.6(+0x271ca) [0x7f00000271ca]\n",
    };
    EXPECT_EQ(tarnwell::crash_record_text(record),
              "\n"
              "================================================================\n"
              "ZAMAN     : 2026-03-07 09:05:00 UTC\n"
              "SÜRÜM     : 0.6.4 (Halden-Imza-Araci)\n"
              "PLATFORM  : linux x86_64\n"
              "ÇALIŞTIRAN: /opt/Halden İmza Aracı/tarnwell\n"
              "THREAD    : wss-server\n"
              "KONUM     : tarnwell/src/main/main.cpp:118:9\n"
              "PANIC     : kart oturumu beklenmedik biçimde kapandı\n"
              "BACKTRACE :\n"
              "   0: /opt/tarnwell(+0x1a2b) [0x55d0c0001a2b]\n"
              "   1: /lib/x86_64-linux-gnu/libc.so.6(+0x271ca) [0x7f00000271ca]\n"
              "================================================================\n");
}

TEST(CrashRecord, MissingValuesAndUnterminatedBacktrace) {
    // Executable, thread and location are left empty and must come out as placeholders, with a
    // different one for the thread. The backtrace lacks its final newline, and the formatter has
    // to add it so that the closing rule starts on its own line.
    const CrashRecord record{.time = "1970-01-01 00:00:00 UTC",
                             .payload = "<metne çevrilemeyen panic payload>",
                             .backtrace = "   0: a\n   1: b"};
    EXPECT_EQ(tarnwell::crash_record_text(record),
              "\n"
              "================================================================\n"
              "ZAMAN     : 1970-01-01 00:00:00 UTC\n"
              "SÜRÜM     : 0.6.4 (Halden-Imza-Araci)\n"
              "PLATFORM  : linux x86_64\n"
              "ÇALIŞTIRAN: <bilinmiyor>\n"
              "THREAD    : <isimsiz>\n"
              "KONUM     : <bilinmiyor>\n"
              "PANIC     : <metne çevrilemeyen panic payload>\n"
              "BACKTRACE :\n"
              "   0: a\n"
              "   1: b\n"
              "================================================================\n");
}

// The signal handler formats into fixed buffers: a short one must get an exact prefix and no
// byte past its end, and the returned length must still be the whole record's.
TEST(CrashRecord, ShortBufferGetsPrefixOnly) {
    const CrashRecord record{.time = "2026-03-07 09:05:00 UTC", .thread = "main", .payload = "x"};
    const std::string whole = tarnwell::crash_record_text(record);
    // The sizes cover no room at all, a single byte, a cut inside the opening rule, one byte short
    // and an exact fit. In the exact fit the last byte is the record's own newline, so no
    // terminating NUL may be written.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{13}, whole.size() - 1, whole.size()}) {
        // Eight extra '#' bytes lie behind the span handed to the formatter. They belong to the
        // vector, so an overrun shows up as a changed character and not as undefined behaviour.
        std::vector<char> buffer(size + 8, '#');
        const std::size_t length =
            tarnwell::format_crash_record(record, std::span<char>(buffer.data(), size));
        EXPECT_EQ(length, whole.size()) << size;
        EXPECT_EQ(std::string(buffer.data(), size), whole.substr(0, size)) << size;
        EXPECT_EQ(std::string(buffer.data() + size, 8), "########") << size;
    }
}

TEST(CrashTime, Instants) {
    // Times before 1970 are clamped to the epoch. The others sit on calendar edges: 29 February in
    // 2000, a leap year because it divides by 400, the step from 1709251199 to 1709251200 that
    // crosses from 29 February into March, and the last second with a four-digit year.
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {-1, "1970-01-01 00:00:00 UTC"},
        {-86400LL * 400, "1970-01-01 00:00:00 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},
        {1709251199, "2024-02-29 23:59:59 UTC"},
        {1709251200, "2024-03-01 00:00:00 UTC"},
        {1772874300, "2026-03-07 09:05:00 UTC"},
        {253402300799, "9999-12-31 23:59:59 UTC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnwell::crash_time_text(c.seconds), c.text) << c.seconds;
    }
}

TEST(CrashSignal, PayloadNamesSignalAndFaultAddress) {
    // Only SIGSEGV and SIGBUS print the address, and a null one is written as 0x0. SIGILL and
    // SIGFPE are given 0x1234 to show that it is left out.
    const struct {
        int signal;
        std::uintptr_t address;
        const char* text;
    } cases[] = {
        {SIGSEGV, 0, "Ölümcül sinyal alındı: SIGSEGV (geçersiz bellek erişimi), adres 0x0"},
        {SIGBUS, 0x7f3a00c0ffee,
         "Ölümcül sinyal alındı: SIGBUS (bellek yolu hatası), adres 0x7f3a00c0ffee"},
        {SIGILL, 0x1234, "Ölümcül sinyal alındı: SIGILL (geçersiz işlemci komutu)"},
        {SIGFPE, 0x1234, "Ölümcül sinyal alındı: SIGFPE (aritmetik hata)"},
        {SIGABRT, 0, "Ölümcül sinyal alındı: SIGABRT (süreç abort ile durduruldu)"},
    };
    for (const auto& c : cases) {
        std::string text(256, '\0');
        // The argument is evaluated before resize runs, so the formatter still sees all 256 bytes
        // and the string is trimmed afterwards.
        text.resize(tarnwell::format_signal_payload(c.signal, c.address, text));
        EXPECT_EQ(text, c.text);
    }
}

TEST(CrashBacktrace, FramesAreNumberedOnePerLine) {
    std::string symbols;
    // Eleven frames reach a two-digit number: 9 is preceded by three blanks and 10 by two, so the
    // colons stay in one column.
    for (int frame = 0; frame < 11; ++frame) {
        symbols += "f" + std::to_string(frame) + "\n";
    }
    std::string text(1024, '\0');
    text.resize(tarnwell::format_backtrace_lines(symbols, text));
    EXPECT_EQ(text,
              "   0: f0\n   1: f1\n   2: f2\n   3: f3\n   4: f4\n   5: f5\n   6: f6\n   7: f7\n"
              "   8: f8\n   9: f9\n  10: f10\n");
}

}  // namespace
