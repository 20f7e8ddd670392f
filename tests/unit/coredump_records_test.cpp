/*
 * Recorded coredumpctl answers and hand-made variations of them are fed to the two parsers, one
 * for the JSON listing and one for the text details, and the records that come out are compared
 * whole. Small tables then isolate one malformed or unusual detail per row. The last test damages
 * the recordings at each position and checks only that a surviving record still identifies a
 * process. The recordings are read from a folder whose path the build supplies.
 */
#include "main/coredump_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace {

using tarnwell::CoredumpEntry;
using tarnwell::CoredumpInfo;

// COREDUMPCTL_FIXTURES is a macro that the build must define as a string, otherwise this does not
// compile.
const std::string kRecordings = COREDUMPCTL_FIXTURES;
// Must equal the executable path inside the recordings, since the expected records are compared
// with it exactly.
const std::string kExe = "/opt/halden-imza-araci/tarnwell";

std::string recording(const std::string& name) {
    return test_support::read_file(kRecordings + "/worker-smart-card/" + name);
}

// The times fall from row to row, newest first. The comparison covers order, so a parser that
// sorted by ascending time or by pid would fail.
TEST(CoredumpList, TheRealToolsListingInItsOrder) {
    const std::vector<CoredumpEntry> expected = {
        {1714648800000001, 50110, 6, "/usr/bin/gedit"},
        {1714645205654321, 48211, 11, kExe},
        {1714641600123456, 47990, 6, kExe},
    };
    EXPECT_EQ(tarnwell::parse_coredump_list(recording("list.json")), expected);
}

// One row of the listing table. An empty entries list means the input must yield no record at all,
// and what is printed when the row fails.
struct ListCase {
    const char* what;
    std::string json;
    std::vector<CoredumpEntry> entries;
};

TEST(CoredumpList, OnlyElementsThatCanBeToldApartAreKept) {
    // Time, pid and executable are required, so a bad one drops its element, while a bad signal
    // merely becomes nullopt. A fault in the array itself drops everything: "cut short" holds one
    // complete element and still gives none. The pid 18446744073709551615 must be refused, not
    // wrapped to a negative number, yet the same value is a valid time. The 100000 open brackets
    // must end in an empty result instead of exhausting the stack.
    const ListCase cases[] = {
        {"nothing", "", {}},
        {"cut short", R"([{"time":7,"pid":5,"exe":"/a"})", {}},
        {"not an array", R"({"time":7,"pid":5,"exe":"/a"})", {}},
        {"text after the array", R"([{"time":7,"pid":5,"exe":"/a"}] x)", {}},
        {"too deep", std::string(100000, '['), {}},
        {"elements that are no objects", R"([1, "x", null, true, [], {}])", {}},
        {"time negative", R"([{"time":-7,"pid":5,"exe":"/a"}])", {}},
        {"time a fraction", R"([{"time":7.5,"pid":5,"exe":"/a"}])", {}},
        {"time a text", R"([{"time":"7","pid":5,"exe":"/a"}])", {}},
        {"pid zero", R"([{"time":7,"pid":0,"exe":"/a"}])", {}},
        {"pid negative", R"([{"time":7,"pid":-5,"exe":"/a"}])", {}},
        {"pid null", R"([{"time":7,"pid":null,"exe":"/a"}])", {}},
        {"pid too large", R"([{"time":7,"pid":18446744073709551615,"exe":"/a"}])", {}},
        {"no executable", R"([{"time":7,"pid":5}])", {}},
        {"executable empty", R"([{"time":7,"pid":5,"exe":""}])", {}},
        {"executable a number", R"([{"time":7,"pid":5,"exe":1}])", {}},
        {"signal null",
         R"([{"time":7,"pid":5,"sig":null,"exe":"/a"}])",
         {{7, 5, std::nullopt, "/a"}}},
        {"signal zero", R"([{"time":7,"pid":5,"sig":0,"exe":"/a"}])", {{7, 5, std::nullopt, "/a"}}},
        {"signal past 64",
         R"([{"time":7,"pid":5,"sig":65,"exe":"/a"}])",
         {{7, 5, std::nullopt, "/a"}}},
        {"signal a text",
         R"([{"time":7,"pid":5,"sig":"11","exe":"/a"}])",
         {{7, 5, std::nullopt, "/a"}}},
        {"column titles in capitals",
         R"([{"TIME":7,"PID":5,"SIG":11,"EXE":"cmd"}])",
         {{7, 5, 11, "cmd"}}},
        {"largest time",
         R"([{"time":18446744073709551615,"pid":5,"exe":"/a"}])",
         {{18446744073709551615ULL, 5, std::nullopt, "/a"}}},
        {"bad neighbours",
         R"([{"pid":1,"exe":"/a"},{"time":8,"pid":6,"sig":6,"exe":"/b"},7])",
         {{8, 6, 6, "/b"}}},
    };
    for (const ListCase& c : cases) {
        EXPECT_EQ(tarnwell::parse_coredump_list(c.json), c.entries) << c.what;
    }
}

TEST(CoredumpInfo, TheRealToolsInfoNamesTheModuleWhereEachProcessCrashed) {
    // The listing holds three processes but this answer has just the two of kExe, in the same
    // order as there. The first crashed inside a library of its own, the second inside libc.
    const std::vector<CoredumpInfo> expected = {
        {48211, kExe, "libakisp11.so"},
        {47990, kExe, "libc.so.6"},
    };
    EXPECT_EQ(tarnwell::parse_coredump_info(recording("info.txt")), expected);
}

// One block as coredumpctl prints it: labels right-aligned, the message's lines indented by 16.
std::string block(const std::string& pid_line, const std::vector<std::string>& message) {
    // pid_line is inserted unchecked, which lets a case pass a process id that is no number. The
    // fixed labels come before the message because the parser has to carry pid and executable
    // forward to the trace.
    std::string text = "           PID: " + pid_line + "\n" + "        Signal: 11 (SEGV)\n" +
                       "    Executable: /usr/bin/x\n" +
                       "       Message: Process 1 (x) of user 1000 dumped core.\n";
    // An empty string still becomes a line of 16 blanks, so it stays part of the message and does
    // not end the block.
    for (const std::string& line : message) {
        text += "                " + line + "\n";
    }
    return text;
}

struct InfoCase {
    const char* what;
    std::string text;
    std::vector<CoredumpInfo> blocks;
};

TEST(CoredumpInfo, TheInnermostFrameOfTheFirstTraceOrNothing) {
    // The frame under test is always followed by a good frame #1 in module x. A parser that
    // skipped an unreadable frame #0 would therefore report "x" where the case expects an empty
    // module.
    const auto trace = [](const std::string& frame) {
        return std::vector<std::string>{"", "Stack trace of thread 1:", frame,
                                        "#1  0x0000000000401000 main (x + 0x1000)"};
    };
    // The module is the last balanced parenthesised group, cut before its offset: "f (libfoo.so
    // (deleted) + 0x10)" gives "libfoo.so (deleted)", and "f(int) (libfoo.so.2 + 0x10)" gives
    // "libfoo.so.2". If no module can be read the record stays, with an empty name, and a second
    // thread's frames are not used instead. Only a missing or unreadable pid drops the block. The
    // indented "PID: 99" must not replace pid 1, because indentation separates message text from
    // labels.
    const InfoCase cases[] = {
        {"older tools: no offset",
         block("1 (x)", trace("#0  0x00007f0000001000 n/a (libfoo.so)")),
         {{1, "/usr/bin/x", "libfoo.so"}}},
        {"address in no module",
         block("1 (x)", trace("#0  0x0000000000000000 n/a (n/a + 0x0)")),
         {{1, "/usr/bin/x", ""}}},
        {"symbol with parentheses",
         block("1 (x)", trace("#0  0x00007f0000001000 f(int) (libfoo.so.2 + 0x10)")),
         {{1, "/usr/bin/x", "libfoo.so.2"}}},
        {"module with parentheses",
         block("1 (x)", trace("#0  0x00007f0000001000 f (libfoo.so (deleted) + 0x10)")),
         {{1, "/usr/bin/x", "libfoo.so (deleted)"}}},
        {"frame without parentheses",
         block("1 (x)", trace("#0  0x00007f0000001000 f")),
         {{1, "/usr/bin/x", ""}}},
        {"unbalanced parentheses",
         block("1 (x)", trace("#0  0x00007f0000001000 f libfoo.so))")),
         {{1, "/usr/bin/x", ""}}},
        {"no stack trace",
         block("1 (x)", {"", "ELF object binary architecture: AMD x86-64"}),
         {{1, "/usr/bin/x", ""}}},
        {"the crashed thread has no frames",
         block("1 (x)", {"Stack trace of thread 1:", "", "Stack trace of thread 2:",
                         "#0  0x00007f0000001000 n/a (libfoo.so + 0x1)"}),
         {{1, "/usr/bin/x", ""}}},
        {"colour codes",
         "           PID: \x1b[0;1;39m7\x1b[0m (x)\n    Executable: \x1b[0;1;39m/usr/bin/x\x1b[0m\n"
         "       Message: Process 7 (x) of user 0 dumped core.\n"
         "                Stack trace of thread 7:\n"
         "                #0  0x00007f0000001000 n/a (\x1b[1mlibfoo.so\x1b[0m + 0x1)\n",
         {{7, "/usr/bin/x", "libfoo.so"}}},
        {"a message line that looks like a label",
         block("1 (x)", {"PID: 99", "Stack trace of thread 1:", "#0  0x1 n/a (liba.so + 0x1)"}),
         {{1, "/usr/bin/x", "liba.so"}}},
        {"process id not a number", block("x (x)", trace("#0  0x1 n/a (liba.so + 0x1)")), {}},
        {"labels before any PID", "    Executable: /usr/bin/x\n       Message: Stack trace\n", {}},
        {"two blocks",
         block("1 (x)", trace("#0  0x1 n/a (liba.so + 0x1)")) + "\n" +
             block("2 (x)", trace("#0  0x1 n/a (libb.so + 0x1)")),
         {{1, "/usr/bin/x", "liba.so"}, {2, "/usr/bin/x", "libb.so"}}},
        {"no text", "", {}},
    };
    for (const InfoCase& c : cases) {
        EXPECT_EQ(tarnwell::parse_coredump_info(c.text), c.blocks) << c.what;
    }
}

// The parsers read another program's output: every cut and every damaged byte of a real answer
// still gives only records that name a process.
TEST(CoredumpRecords, DamagedAnswersGiveNoRecordWithoutIdentity) {
    // Characters that carry structure in one of the two formats, plus a NUL and a byte that is
    // never valid in UTF-8.
    const char damage[] = {'"', '{', '[', ')', '(', ':', '\n', '\0', '\xff', '#'};
    // Both recordings go through both parsers, so each parser also meets the other's format.
    for (const std::string& name : {std::string("list.json"), std::string("info.txt")}) {
        const std::string whole = recording(name);
        for (std::size_t at = 0; at < whole.size(); ++at) {
            // Each position gives eleven texts: the part before it, which is empty at position 0,
            // and ten full copies with one byte replaced.
            std::vector<std::string> variants = {whole.substr(0, at)};
            for (const char c : damage) {
                variants.push_back(whole);
                variants.back()[at] = c;
            }
            for (const std::string& text : variants) {
                // ASSERT leaves the test at the first bad record. With so many variants,
                // continuing would bury the position that matters under repeated failures.
                for (const CoredumpEntry& entry : tarnwell::parse_coredump_list(text)) {
                    ASSERT_TRUE(entry.pid > 0 && !entry.executable.empty()) << name << " at " << at;
                }
                // Only the pid is required here. A damaged Executable line may leave a record
                // without its path, which this test tolerates.
                for (const CoredumpInfo& info : tarnwell::parse_coredump_info(text)) {
                    ASSERT_GT(info.pid, 0) << name << " at " << at;
                }
            }
        }
    }
}

}  // namespace
