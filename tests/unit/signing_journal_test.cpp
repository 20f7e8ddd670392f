/*
 * Builds sample entries from one fixed hash and one fixed instant, so that lines, whole files and
 * notices can be compared as exact text. entry() makes the values, mostly differing in origin, and
 * origins() reduces what a journal returns to one string per entry, which keeps order and count
 * visible in a failure. Tests that write to disk work in their own TempFolder and read the result
 * back both through latest() and as raw bytes. The last ones go through record_signing, where
 * Posted collects the notices under a mutex and a marker notice tells the test that nothing
 * earlier is still on its way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "journal/journal_entry.hpp"
#include "journal/local_time_text.hpp"
#include "journal/record_signing.hpp"
#include "journal/signing_journal.hpp"
#include "log_capture.hpp"
#include "notify/desktop_notification.hpp"
#include "signing_samples.hpp"
#include "temp_folder.hpp"

// The signing journal: its line format, the entry a signing makes, the file on disk with its
// rotation and modes, and what record_signing announces.
namespace {

namespace fs = std::filesystem;
using corvane::OperationResult;
using corvane::PinSource;
using corvane::SignatureData;
using tarnwell::journal::JournalEntry;
using tarnwell::journal::SigningJournal;
using test_support::TempFolder;

// SHA-256 of the three letters "abc" in lower-case hex. JournalEntryFor expects this value from a
// sample request, so the request's hash and this constant have to change together.
constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// 2026-03-07T09:05:00Z and a few microseconds.
std::chrono::system_clock::time_point sample_time(int micros = 123456) {
    // sys_days counts in UTC, so the instant does not depend on the machine's zone. The fraction
    // is in whole microseconds because a journal line carries six fractional digits; anything
    // finer would not come back from a round trip.
    return std::chrono::sys_days(std::chrono::year(2026) / 3 / 7) + std::chrono::hours(9) +
           std::chrono::minutes(5) + std::chrono::microseconds(micros);
}

// The outcome text follows `success`: empty for a success, an error for a failure. `micros`
// defaults to 0 here, unlike in sample_time(), so two calls with the same arguments give equal
// entries and equal lines.
JournalEntry entry(std::optional<std::string> origin, bool success = true,
                   PinSource source = PinSource::Page, int micros = 0) {
    return {.time = sample_time(micros),
            .origin = std::move(origin),
            .certificate_owner = "Deneme Kişi",
            .certificate_serial = "5a3c",
            .hash_sha256 = kAbcSha256,
            .success = success,
            .outcome = success ? "" : "PIN hatalı",
            .pin_source = source};
}

// Keeps the order of the entries. A missing origin becomes "-", so it still takes a place in the
// list and cannot be mistaken for an empty one.
std::vector<std::string> origins(const std::vector<JournalEntry>& entries) {
    std::vector<std::string> texts;
    for (const auto& e : entries) {
        texts.push_back(e.origin.value_or("-"));
    }
    return texts;
}

mode_t mode_of(const fs::path& path) {
    // Zero-initialised, so after a failed stat the mode returned is 0 and the caller's comparison
    // fails as well, next to the failure that names the path.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // 07777 drops the file type bits of st_mode and keeps the permissions along with setuid,
    // setgid and sticky; a stray special bit therefore shows up in the comparison too.
    return status.st_mode & 07777;
}

// Compares the complete text, which pins the order of the keys, the absence of spaces, letters
// such as ş written as they are instead of escaped, and `success` as a bare boolean.
TEST(JournalLine, IsOneJsonObjectWithTheStableKeys) {
    EXPECT_EQ(tarnwell::journal::journal_line(entry("https://imza.example")),
              std::string(R"({"time":"2026-03-07T09:05:00.000000Z","origin":"https://imza.example",)"
                          R"("owner":"Deneme Kişi","serial":"5a3c","hash_sha256":")") +
                  kAbcSha256 +
                  R"(","success":true,"outcome":"","pin_source":"page"})");
    // 42 microseconds must be padded to ".000042"; without the zeros it would read as 0.42 s. A
    // missing origin is a JSON null, not an empty string.
    EXPECT_EQ(tarnwell::journal::journal_line(entry(std::nullopt, false, PinSource::Window, 42)),
              std::string(R"({"time":"2026-03-07T09:05:00.000042Z","origin":null,)"
                          R"("owner":"Deneme Kişi","serial":"5a3c","hash_sha256":")") +
                  kAbcSha256 +
                  R"(","success":false,"outcome":"PIN hatalı","pin_source":"window"})");
}

TEST(JournalLine, EntriesComeBackAsWritten) {
    JournalEntry awkward = entry("https://örnek.example:8443", false, PinSource::Window, 999999);
    // Quotes, a line break, a tab and a backslash need escaping in JSON, and 999999 is the largest
    // fraction that six digits hold.
    awkward.outcome = "İmzalama hatası: \"C_Sign\"\nrv=0x00000005\t\\";
    awkward.certificate_owner = "";
    awkward.certificate_serial = "";
    JournalEntry old = entry(std::nullopt);
    // 2000 is divisible by 400, so it has a 29 February, and 23:59:59 is the last second of that
    // day: a slip in the calendar arithmetic would move the date.
    old.time = std::chrono::sys_days(std::chrono::year(2000) / 2 / 29) + std::chrono::hours(23) +
               std::chrono::minutes(59) + std::chrono::seconds(59);
    for (const JournalEntry& written :
         {entry("https://imza.example"), entry(std::nullopt, true, PinSource::Window, 1), awkward,
          old}) {
        const std::string line = tarnwell::journal::journal_line(written);
        // The file is read line by line, so a raw line break inside a value would split one entry
        // into two damaged ones. It has to be written as an escape.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // read_journal_line gives an optional; an empty one is unequal to any entry, so a line
        // that is refused fails here too.
        EXPECT_EQ(tarnwell::journal::read_journal_line(line), written) << line;
    }
}

TEST(JournalLine, DamagedLinesAreSkipped) {
    const std::string good = tarnwell::journal::journal_line(entry("https://bir.example"));
    const std::string other = tarnwell::journal::journal_line(entry("https://iki.example"));
    // Works on a fresh copy of the good line and changes the first match only, so each case breaks
    // one thing. `from` must occur in the line: otherwise find() gives npos and replace() throws.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    // The cases cover text that is no JSON object, values of the wrong type or outside the known
    // words, a missing key, a repeated key and impossible times: February has no 30th, and hours
    // end at 23. The byte 0xff in the last one cannot occur in UTF-8.
    const std::vector<std::string> damaged = {
        good.substr(0, good.size() / 2),  // cut off by a crash
        "",
        "not json",
        "[1,2]",
        replaced(R"("success":true)", R"("success":"true")"),
        replaced(R"("pin_source":"page")", R"("pin_source":"sms")"),
        replaced(R"("owner":"Deneme Kişi",)", ""),
        replaced(R"("origin":"https://bir.example")", R"("origin":7)"),
        replaced("2026-03-07T09", "2026-02-30T09"),
        replaced("2026-03-07T09", "2026-03-07 09"),
        replaced("09:05:00", "24:05:00"),
        replaced(R"({"time")", R"({"success":false,"time")"),  // a key twice
        std::string("{\"time\":\"\xff\"}"),
    };
    // The damage sits between two good entries. Getting both back shows that a bad line neither
    // ends the reading nor takes its neighbour with it.
    std::string text = good + "\n";
    for (const std::string& line : damaged) {
        text += line + "\n";
    }
    text += other;  // the last line may lack its line break
    EXPECT_EQ(origins(tarnwell::journal::read_journal_lines(text)),
              (std::vector<std::string>{"https://bir.example", "https://iki.example"}));
    // Keys added later do not make a line damaged.
    EXPECT_TRUE(tarnwell::journal::read_journal_line(replaced(R"({"time")", R"({"new":1,"time")")));
}

// The certificate that came back with the signature decides the owner and serial, then the one the
// request named; with neither readable, both stay empty and the signing is journalled all the
// same.
TEST(JournalEntryFor, NamesTheCertificateThatSigned) {
    // The serial is written with two hex digits per byte, so 0x0102 becomes "0102" with its
    // leading zero, and 0xabcdef becomes "abcdef".
    const std::string slot = test_support::certificate_base64("Kart Sahibi", 0x0102);
    const std::string named = test_support::certificate_base64("Adı Verilen", 0xabcdef);
    // CRLF line ends and a body broken once after 64 characters, with the rest on one long line:
    // the reader must drop line breaks wherever they fall.
    const std::string named_pem = "-----BEGIN CERTIFICATE-----\r\n" + named.substr(0, 64) +
                                  "\r\n" + named.substr(64) + "\r\n-----END CERTIFICATE-----\r\n";
    struct Case {
        const char* what;
        std::optional<std::string> request_certificate;
        OperationResult<SignatureData> result;
        std::string owner;
        std::string serial;
        bool success;
        std::string outcome;
    };
    // For a failure the outcome is the first error, neither the information message nor the second
    // error. A certificate that cannot be read leaves `success` untouched, since the signature
    // itself was made.
    const Case cases[] = {
        {"the slot's certificate came back", std::nullopt, test_support::slot_signature(slot),
         "Kart Sahibi", "0102", true, ""},
        {"the slot's certificate wins over the named one", named,
         test_support::slot_signature(slot), "Kart Sahibi", "0102", true, ""},
        {"the request named it in Base64", named, test_support::caller_signature("u-1"),
         "Adı Verilen", "abcdef", true, ""},
        {"the request named it in PEM", named_pem, test_support::caller_signature("u-1"),
         "Adı Verilen", "abcdef", true, ""},
        {"a failure keeps the first error",
         named,
         {std::nullopt, {"bilgi"}, {"PIN hatalı", "ikinci hata"}},
         "Adı Verilen",
         "abcdef",
         false,
         "PIN hatalı"},
        {"a failure without a named certificate", std::nullopt,
         OperationResult<SignatureData>::failure("Kart bulunamadı"), "", "", false,
         "Kart bulunamadı"},
        {"an unreadable certificate", "bm90IGEgY2VydGlmaWNhdGU=",
         test_support::caller_signature(""), "", "", true, ""},
        {"a slot certificate that is not Base64", std::nullopt,
         test_support::slot_signature("%%%"), "", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = test_support::sign_request("https://imza.example", PinSource::Window,
                                                        c.request_certificate);
        // The extra 789 ns must be cut off, not rounded: .123456789 s has to become .123456, where
        // rounding to the nearest microsecond would give .123457.
        const JournalEntry made = tarnwell::journal::journal_entry_for(
            request, c.result, sample_time() + std::chrono::nanoseconds(789));
        EXPECT_EQ(made, (JournalEntry{.time = sample_time(),
                                      .origin = "https://imza.example",
                                      .certificate_owner = c.owner,
                                      .certificate_serial = c.serial,
                                      .hash_sha256 = kAbcSha256,
                                      .success = c.success,
                                      .outcome = c.outcome,
                                      .pin_source = PinSource::Window}));
    }
}

TEST(SigningJournal, KeepsEntriesNewestFirstInAPrivateFile) {
    TempFolder temp;
    // Two folder levels that do not exist yet, so the first record() has to create both before it
    // can write.
    const fs::path folder = temp / "veri" / "Halden Imza Araci";
    SigningJournal journal(folder);
    // Reading before anything was recorded gives an empty list; the missing file is no error.
    EXPECT_TRUE(journal.latest(10).empty());
    EXPECT_EQ(journal.file(), folder / "signing_journal.jsonl");

    // The value before the first record is kept as well, so three records give four values and
    // three comparisons.
    std::vector<std::uint64_t> generations{journal.generation()};
    for (const char* origin : {"https://bir.example", "https://iki.example", "https://uc.example"}) {
        journal.record(entry(origin));
        generations.push_back(journal.generation());
    }
    EXPECT_EQ(origins(journal.latest(10)),
              (std::vector<std::string>{"https://uc.example", "https://iki.example",
                                        "https://bir.example"}));
    // With a count below the number of entries it is the oldest that are left out.
    EXPECT_EQ(origins(journal.latest(2)),
              (std::vector<std::string>{"https://uc.example", "https://iki.example"}));
    for (std::size_t i = 1; i < generations.size(); ++i) {
        // Neighbours only have to differ; no step size or direction is asked for.
        EXPECT_NE(generations[i], generations[i - 1]) << i;
    }
    // 0700 and 0600 leave group and others without access, whatever umask the tests run under.
    EXPECT_EQ(mode_of(folder), 0700U);
    EXPECT_EQ(mode_of(journal.file()), 0600U);
    // On disk the order is oldest first, one line appended per record; latest() is what turns it
    // round.
    EXPECT_EQ(test_support::read_file(journal.file()),
              tarnwell::journal::journal_line(entry("https://bir.example")) + "\n" +
                  tarnwell::journal::journal_line(entry("https://iki.example")) + "\n" +
                  tarnwell::journal::journal_line(entry("https://uc.example")) + "\n");
}

TEST(SigningJournal, ReadsPastDamagedLines) {
    TempFolder folder;
    SigningJournal journal(folder.path());
    journal.record(entry("https://bir.example"));
    {
        std::string content = test_support::read_file(journal.file());
        // The broken line ends with a line break, so the next record starts on a line of its own
        // and only the fragment is lost.
        test_support::write_file(journal.file(), content + "{\"time\":\"2026-03-0\n");
    }
    journal.record(entry("https://iki.example"));
    EXPECT_EQ(origins(journal.latest(10)),
              (std::vector<std::string>{"https://iki.example", "https://bir.example"}));
}

TEST(SigningJournal, RotationKeepsTheNewestEntriesWithinTwoLimits) {
    TempFolder folder;
    // The extra 1 is the line break. With three-digit numbers in the origins and the same fraction
    // of a second, the 45 lines have equal length, and the limit can be reckoned in lines.
    const std::size_t line_size =
        tarnwell::journal::journal_line(entry("https://imza-000.example")).size() + 1;
    // Ten lines fit and an eleventh would pass the limit, so a rotation is due before entries 11,
    // 21, 31 and 41. The half line keeps the outcome from hanging on whether a file exactly at the
    // limit is allowed.
    const std::uintmax_t limit = line_size * 10 + line_size / 2;  // ten lines and a half
    SigningJournal journal(folder.path(), limit);
    std::vector<std::string> recorded;
    for (int i = 0; i < 45; ++i) {
        char origin[64];
        std::snprintf(origin, sizeof origin, "https://imza-%03d.example", i);
        journal.record(entry(origin));
        // Inserted at the front, so `recorded` is newest first like latest() and the expected
        // lists are simply its beginnings.
        recorded.insert(recorded.begin(), origin);
        // Checked after each record, since the limit must hold at every moment and not just at the
        // end.
        ASSERT_LE(fs::file_size(journal.file()), limit) << i;
    }
    ASSERT_TRUE(fs::exists(journal.rotated_file()));
    EXPECT_LE(fs::file_size(journal.rotated_file()), limit);
    // 45 entries in files of ten: the newest five in the file, the ten before in the rotated one.
    const auto kept = journal.latest(100);
    EXPECT_EQ(origins(kept),
              std::vector<std::string>(recorded.begin(), recorded.begin() + 15));
    // Seven entries reach across both files: the five in the current one, then the newest two of
    // the rotated one.
    EXPECT_EQ(origins(journal.latest(7)),
              std::vector<std::string>(recorded.begin(), recorded.begin() + 7));
    // Only the two files: the older rotated one is gone, nothing else was left behind.
    std::vector<std::string> files;
    for (const auto& item : fs::directory_iterator(folder.path())) {
        files.push_back(item.path().filename().string());
    }
    // A directory iterator gives no promised order, so the names are sorted before the comparison.
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{"signing_journal.1.jsonl", "signing_journal.jsonl"}));
    // The rotated file holds the same kind of entries and must stay as private as the current one.
    EXPECT_EQ(mode_of(journal.rotated_file()), 0600U);
}

TEST(SigningJournal, RecordsFromManyThreadsStayWhole) {
    TempFolder folder;
    SigningJournal journal(folder.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the journal
        // can be captured by reference because the threads are joined before it goes away.
        threads.emplace_back([&journal, t] {
            for (int i = 0; i < 50; ++i) {
                journal.record(entry("https://thread-" + std::to_string(t) + ".example"));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 1000 is above the 4 × 50 = 200 records, so the count asked for cuts nothing off. The default
    // size limit must leave room for all 200 too.
    const auto all = journal.latest(1000);
    EXPECT_EQ(all.size(), 200U);
    for (int t = 0; t < 4; ++t) {
        // Two writes mixed into one line would make it damaged, and damaged lines are skipped on
        // reading, so a count below 50 reveals them.
        EXPECT_EQ(std::ranges::count(origins(all), "https://thread-" + std::to_string(t) +
                                                       ".example"),
                  50)
            << t;
    }
}

TEST(SigningJournal, AFileInTheWayIsLoggedAndNothingElse) {
    TempFolder folder;
    // A plain file where a folder is needed makes the creation fail for every user, root included,
    // which taking away permissions would not.
    test_support::write_file(folder / "engel", "");
    SigningJournal journal(folder / "engel" / "veri");
    {
        test_support::StderrCapture capture;
        journal.record(entry("https://imza.example"));
        const auto events = test_support::target_events(capture.text(), "Tarnwell::journal");
        // An assertion that ends the test, because the next check reads events[0].
        ASSERT_EQ(events.size(), 1U) << capture.text();
        EXPECT_TRUE(events[0].starts_with(
            "WARN İmza kaydı yazılamadı; imza yine de sürüyor. step=\"make_folders\""))
            << events[0];
    }
    // Reading from the same unusable place gives an empty list, as for a journal without entries.
    EXPECT_TRUE(journal.latest(10).empty());
}

TEST(SigningJournal, NeverHoldsThePin) {
    // Holds letters outside the hex digits, so it cannot turn up by chance in a hash or a serial.
    constexpr std::string_view kPin = "739146PINIZ";
    TempFolder folder;
    SigningJournal journal(folder.path(), 4096);
    const std::string certificate = test_support::certificate_base64("Deneme Kişi", 9);
    const auto page = test_support::sign_request("https://imza.example", PinSource::Page,
                                                 std::nullopt, kPin);
    const auto window = test_support::sign_request(std::nullopt, PinSource::Window, certificate, kPin);
    // Each round records two entries, one success and one failure, so both kinds reach the files.
    // 60 lines of more than 150 bytes are over 9000 bytes against a limit of 4096.
    for (int i = 0; i < 30; ++i) {  // enough to rotate once
        // With a null notifier the signing is journalled and nothing is announced.
        tarnwell::journal::record_signing(&journal, nullptr, page,
                                          test_support::slot_signature(certificate));
        tarnwell::journal::record_signing(&journal, nullptr, window,
                                          OperationResult<SignatureData>::failure("PIN hatalı"));
    }
    ASSERT_TRUE(fs::exists(journal.rotated_file()));
    for (const fs::path& file : {journal.file(), journal.rotated_file()}) {
        const std::string bytes = test_support::read_file(file);
        // In an empty file the searches below would find nothing and prove nothing.
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find(kPin), std::string::npos) << file;
        // The Base64 form of the PIN must be absent as well, not just its plain text.
        EXPECT_EQ(bytes.find(common::base64_encode(std::span(
                      reinterpret_cast<const std::uint8_t*>(kPin.data()), kPin.size()))),
                  std::string::npos)
            << file;
    }
}

TEST(LocalTimeText, IsDayMonthYearInTheLocalZone) {
    const char* saved = std::getenv("TZ");
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "<+03>-3", 1);
    ::tzset();
    // In a POSIX TZ string the sign is reversed: "-3" lies three hours ahead of UTC, so 09:05
    // becomes 12:05. The form needs no time zone database.
    EXPECT_EQ(tarnwell::journal::local_time_text(sample_time()), "07.03.2026 12:05:00");
    // 22:00 UTC on 31 December plus three hours is 01:00 on 1 January: day, month and year all
    // have to come from the local time.
    EXPECT_EQ(tarnwell::journal::local_time_text(std::chrono::sys_days(std::chrono::year(2025) / 12 / 31) +
                                                 std::chrono::hours(22)),
              "01.01.2026 01:00:00");
    // The environment belongs to the whole process, so later tests would see the change. An unset
    // TZ is not the same as an empty one, hence the two branches. The checks above are EXPECTs, so
    // this runs even after a failure.
    if (previous) {
        ::setenv("TZ", previous->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(SigningNotice, NamesTheSiteAndTheOwner) {
    struct Case {
        std::optional<std::string> origin;
        std::string owner;
        std::string serial;
        std::string summary;
        std::string serial_line;
    };
    // Without an origin the text speaks of a program on this computer; an empty owner or serial is
    // replaced by words for "unknown", so the notice has no gaps.
    const Case cases[] = {
        {"https://imza.example", "Deneme Kişi", "5a3c", "https://imza.example imza attı · Deneme Kişi",
         "Sertifika seri numarası: 5a3c"},
        {std::nullopt, "Deneme Kişi", "5a3c",
         "Bilgisayarınızdaki bir program imza attı · Deneme Kişi", "Sertifika seri numarası: 5a3c"},
        {"https://imza.example", "", "", "https://imza.example imza attı · bilinmeyen sertifika",
         "Sertifika seri numarası: bilinmiyor"},
    };
    for (const Case& c : cases) {
        JournalEntry signed_entry = entry(c.origin);
        signed_entry.certificate_owner = c.owner;
        signed_entry.certificate_serial = c.serial;
        const auto notice = tarnwell::journal::signing_notice(signed_entry);
        EXPECT_EQ(notice.summary, c.summary);
        // The expected time goes through local_time_text too, so the check holds in whatever zone
        // the tests run.
        EXPECT_EQ(notice.body, c.serial_line + "\nZaman: " +
                                   tarnwell::journal::local_time_text(signed_entry.time));
    }
}

// What a notifier with no bus hands back: every notice posted to it, in order.
class Posted {
  public:
    // The handler keeps a pointer to this object, so the Posted must outlive every notifier it was
    // given to.
    tarnwell::notify::NotificationFallback handler() {
        return [this](const std::string& summary) {
            {
                // The inner block releases the lock before notify_all, so a woken waiter can take
                // it at once.
                const std::lock_guard lock(mutex_);
                summaries_.push_back(summary);
            }
            changed_.notify_all();
        };
    }
    // Everything posted before `marker`, once the marker has come through.
    std::vector<std::string> before(const std::string& marker) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a marker that arrived earlier is not missed.
        // The 20 seconds only bound a failing run; after them the end is reached without a marker
        // and everything posted so far is returned.
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return std::ranges::find(summaries_, marker) != summaries_.end(); });
        auto end = std::ranges::find(summaries_, marker);
        EXPECT_NE(end, summaries_.end()) << "the marker never came through";
        return std::vector<std::string>(summaries_.begin(), end);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Written by the handler and read by before(), in both cases with mutex_ held.
    std::vector<std::string> summaries_;
};

TEST(RecordSigning, AnnouncesOnlySignaturesMadeWithThePagesPin) {
    const std::string certificate = test_support::certificate_base64("Deneme Kişi", 0x5a3c);
    struct Case {
        const char* what;
        PinSource source;
        std::optional<std::string> origin;
        OperationResult<SignatureData> result;
        std::vector<std::string> announced;
    };
    // A notice needs both a successful signing and a PIN that came with the request. A user who
    // typed the PIN in the window already knows of the signing.
    const Case cases[] = {
        {"the page sent the PIN", PinSource::Page, "https://imza.example",
         test_support::slot_signature(certificate),
         {"https://imza.example imza attı · Deneme Kişi"}},
        {"a local program sent the PIN", PinSource::Page, std::nullopt,
         test_support::slot_signature(certificate),
         {"Bilgisayarınızdaki bir program imza attı · Deneme Kişi"}},
        {"the user typed the PIN", PinSource::Window, "https://imza.example",
         test_support::slot_signature(certificate), {}},
        {"the signing failed", PinSource::Page, "https://imza.example",
         OperationResult<SignatureData>::failure("PIN hatalı"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        SigningJournal journal(folder.path());
        // Declared before the notifier and so destroyed after it, which keeps the handler's
        // pointer valid for as long as the notifier exists.
        Posted posted;
        // No bus at that address: each notice posted comes back through the fallback.
        tarnwell::notify::DesktopNotifier notifier(
            posted.handler(), {.address = "unix:path=" + (folder / "no_bus").string()});
        tarnwell::journal::record_signing(&journal, &notifier,
                                          test_support::sign_request(c.origin, c.source), c.result);
        // An absent notice cannot be waited for, so a marker is posted last: once it has come
        // through, anything announced before it is already in the list, and an empty list means
        // silence.
        notifier.post("işaret", "");
        EXPECT_EQ(posted.before("işaret"), c.announced);
        // Announced or not, each of the cases leaves exactly one journal entry, the failed signing
        // included.
        EXPECT_EQ(journal.latest(10).size(), 1U);
    }
}

}  // namespace
