// The update check against a real HTTPS server on a loopback port, trusted through a test CA: what
// it reports line by line and what it hands to the window.
#include "update/update_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "https_test_server.hpp"
#include "tls_test_files.hpp"
#include "update/update_info_debug.hpp"

namespace tarnwell::app {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of UpdateInfo itself. Without it a failed comparison would show the record's raw bytes instead
// of its fields.
void PrintTo(const UpdateInfo& info, std::ostream* out) {
    *out << update::update_info_debug(info);
}

}  // namespace tarnwell::app

namespace {

namespace fs = std::filesystem;
using tarnwell::app::PlatformUpdate;
using tarnwell::app::UpdateInfo;
using tarnwell::app::UpdatePlatforms;
using tarnwell::update::check_for_update;
using tarnwell::update::UpdateCheckOptions;
using tarnwell::update::UpdateReport;
using test_support::HttpsReply;
using test_support::HttpsTestServer;
using test_support::json_reply;
using test_support::redirect_reply;
using testing::ElementsAreArray;
using testing::Matcher;
using testing::StartsWith;

using Lines = std::vector<std::string>;

// The proxy variables libcurl reads, cleared for every test so the machine's own settings stay out;
// set again by the test that wants one. The old values come back at the end.
class ProxyVariables {
  public:
    // Each value is copied into a std::string before unsetenv(), since the pointer from getenv()
    // need not survive a change to the environment. A name that was not set gets no entry in
    // saved_, which keeps "unset" apart from "set to an empty string".
    ProxyVariables() {
        for (const char* name : kNames) {
            if (const char* value = std::getenv(name)) {
                saved_[name] = value;
            }
            ::unsetenv(name);
        }
    }
    // Clearing comes first, so a variable that a test set but the machine did not have is gone
    // afterwards. Restoring alone would leave the test's https_proxy behind for the next test.
    ~ProxyVariables() {
        for (const char* name : kNames) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Two copies would both write the environment back on destruction, the later one over whatever
    // had been set in between.
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

  private:
    // A name missing here would be neither cleared nor restored, so the machine's setting for it
    // would reach the checks.
    static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    std::map<std::string, std::string> saved_;
};

// The expected texts carry the "stdout: " or "stderr: " prefix that options() puts before a line.
// Comparing them therefore also checks which of the two report functions was called.
constexpr const char* kStart = "stdout: [UPDATE] Güncelleme kontrolü başlıyor...";
constexpr const char* kConnectionFailed =
    "stderr: [UPDATE HATA] URL'ye bağlanılamadı veya istek reddedildi: ";
// Ends where the reason begins. This is a plain character pointer, so the tests wrap it in
// std::string before adding a literal to it.
constexpr const char* kJsonFailed =
    "stderr: [UPDATE HATA] JSON ayrıştırma başarısız. Struct ile JSON uyuşmuyor olabilir: ";
constexpr const char* kUpToDate = "stdout: [UPDATE] Uygulama güncel. İşlem iptal.";
constexpr const char* kNewer = "stdout: [UPDATE] YENİ SÜRÜM VAR! UI'a bildirim gönderilecek.";

// Takes the code together with the reason phrase, as in "404 Not Found".
std::string status_line(const std::string& status) {
    return "stdout: [UPDATE] Sunucuya bağlanıldı. HTTP Status: " + status;
}

std::string read_line(const std::string& debug_form) {
    return "stdout: [UPDATE] JSON başarıyla okundu: " + debug_form;
}

// The running version is fixed in this text. If it changes, the routes that answer 0.6.4 have to
// change with it, or they no longer stand for the up-to-date case.
std::string versions_line(const std::string& server) {
    return "stdout: [UPDATE] Mevcut sürüm: \"0.6.4\", sunucudaki sürüm: \"" + server + "\"";
}

// What a manifest with nothing but a version reads as: absent texts become empty strings and the
// absent platforms become None. only_version() builds the same record for comparison with what was
// sent.
std::string only_version_debug(const std::string& version) {
    return "UpdateInfo { latest_version: \"" + version +
           "\", release_notes: \"\", windows_download_url: \"\", linux_download_url: \"\", "
           "macos_download_url: \"\", platforms: None }";
}

UpdateInfo only_version(std::string version) {
    UpdateInfo info;
    info.latest_version = std::move(version);
    return info;
}

// The reply depends on the target alone and no state is kept between requests, so the cases can
// share one server and run in any order.
HttpsReply route(const std::string& target) {
    // Built once, on the first request. The last field of a reply is true just for "/cut", whose
    // body breaks off in the middle. The two versions in "/duplicate" lie on either side of the
    // running one, so silently taking the first or the last would give different results; the test
    // expects an error instead.
    static const std::map<std::string, HttpsReply> fixed = {
        {"/missing",
         {404, "Not Found", {"Content-Type: text/html"}, "<html><body>Yok</body></html>", false}},
        {"/current", json_reply(R"({"latest_version":"0.6.4"})")},
        {"/newer", json_reply(R"({"latest_version":"1.0.0"})")},
        {"/v-prefix", json_reply(R"({"latest_version":"v0.7.0"})")},
        {"/installer-without-url",
         json_reply(
             R"({"latest_version":"0.7.0","platforms":{"windows":{"strategy":"installer"}}})")},
        {"/no-strategy",
         json_reply(
             R"({"latest_version":"0.7.0","platforms":{"linux":{"url":"https://h.example"}}})")},
        {"/unknown-strategy",
         json_reply(R"({"latest_version":"0.7.0","platforms":{"linux":{"strategy":"snap"}}})")},
        {"/duplicate", json_reply(R"({"latest_version":"1.0.0","latest_version":"0.1.0"})")},
        {"/array", json_reply(R"(["0.7.0","Notlar","","https://h.example/l.deb","",null])")},
        {"/teapot", {418, "I'm a teapot", {}, R"({"latest_version":"1.0.0"})", false}},
        {"/cut", {200, "OK", {}, R"({"latest_version":)", true}},
        {"/moved", {301, "Moved Permanently", {"Location: /newer"}, "<html>moved</html>", false}},
        {"/to-plain-http", redirect_reply("http://localhost:9/newer")},
    };
    // "/hop/N" takes N redirects to reach the current version.
    if (target.starts_with("/hop/")) {
        // Five characters are skipped, the length of "/hop/". For "/hop/2" the client is sent to
        // "/hop/1", then "/hop/0", which answers: two redirects and three requests.
        const int left = std::stoi(target.substr(5));
        return left == 0 ? json_reply(R"({"latest_version":"0.6.4"})")
                         : redirect_reply("/hop/" + std::to_string(left - 1));
    }
    // An unknown target gets a 500, not the 404 of "/missing", so a mistyped path in a test shows
    // up as an unexpected status line.
    const auto found = fixed.find(target);
    return found != fixed.end() ? found->second
                                : HttpsReply{500, "Internal Server Error", {}, "", false};
}

// Gives each test its own CA, server certificate and running server. Tests normally go through
// check(); those that need a special limit, a closed receiver or a wake-up function make their own
// queue and pass options() to the update check directly.
class UpdateCheck : public testing::Test {
  protected:
    // Progress lines as "stdout: …", failure lines as "stderr: …", in order.
    UpdateCheckOptions options(const std::string& url, const fs::path& ca) {
        UpdateCheckOptions chosen;
        chosen.fetch.url = url;
        chosen.fetch.ca_file = ca;
        chosen.fetch.total_limit =
            std::chrono::seconds(30);  // a broken test fails instead of hanging
        // Both functions write to the fixture's lines_ through this, so a check must be done
        // reporting before the fixture goes away. Sharing one vector is what preserves the order
        // between the two streams.
        chosen.report =
            UpdateReport{[this](const std::string& line) { lines_.push_back("stdout: " + line); },
                         [this](const std::string& line) { lines_.push_back("stderr: " + line); }};
        return chosen;
    }

    // One check; its lines and what reached the window's end of the channel.
    std::pair<Lines, std::optional<UpdateInfo>> check(const std::string& url, const fs::path& ca) {
        // A table test calls this many times on one fixture; without the clearing, a case would
        // also see the lines of the cases before it.
        lines_.clear();
        auto channel = corvane::make_message_queue<UpdateInfo>();
        check_for_update(channel.sender, options(url, ca));
        // No waiting is needed, because check_for_update() runs on the calling thread and has sent
        // its record, if there is one, by the time it returns.
        auto sent = channel.receiver.try_receive();
        EXPECT_FALSE(channel.receiver.try_receive().has_value()) << url << ": a second record";
        // The lines are copied, not moved, so tests can still look at lines_ after the call.
        return {lines_, std::move(sent)};
    }

    // The members are built in this order and depend on it: the environment is cleared before the
    // server exists, each key comes before its certificate, and the CA before the certificate it
    // signs. Destruction runs backwards, so the environment is restored last.
    ProxyVariables proxy_variables_;
    test_support::Pki pki_;
    fs::path ca_key_ = pki_.ec_key("ca");
    fs::path ca_ = pki_.certificate("ca", ca_key_, "Tarnwell Test CA", true);
    fs::path server_key_ = pki_.ec_key("server");
    // Signed with the CA's certificate and key, so a client given ca_ accepts it. The name has to
    // match the host in server_.url(), localhost, or the host name check would refuse the
    // connection.
    fs::path server_certificate_ =
        pki_.certificate("server", server_key_, "localhost", false, std::pair{ca_, ca_key_});
    HttpsTestServer server_{server_certificate_, pki_.key_text(server_key_), route};
    Lines lines_;
};

TEST_F(UpdateCheck, ReportsEveryOutcomeOfAnAnswer) {
    // A strategy the program does not know is no parse error: the notice still goes out, with the
    // Linux entry marked Unknown.
    UpdateInfo unknown_strategy = only_version("0.7.0");
    unknown_strategy.platforms = UpdatePlatforms{.windows = std::nullopt,
                                                 .linux = PlatformUpdate{PlatformUpdate::Unknown{}},
                                                 .macos = std::nullopt};
    // The fields stand in the order of the elements in the "/array" answer, which is read by
    // position: the fourth text is the Linux address, and the final null means no platforms.
    const UpdateInfo array_form{"0.7.0", "Notlar", "", "https://h.example/l.deb", "", std::nullopt};
    const struct {
        std::string path;
        // Matchers instead of plain strings, because "/cut" pins down only the start of its line
        // and leaves the rest of libcurl's message open.
        std::vector<Matcher<std::string>> lines;  // after the first two
        std::optional<UpdateInfo> sent;
    } cases[] = {
        {"/missing",
         {status_line("404 Not Found"),
          std::string(kJsonFailed) + "geçersiz JSON: sözdizimi hatası"},
         std::nullopt},
        {"/current",
         {status_line("200 OK"), read_line(only_version_debug("0.6.4")), versions_line("0.6.4"),
          kUpToDate},
         std::nullopt},
        {"/newer",
         {status_line("200 OK"), read_line(only_version_debug("1.0.0")), versions_line("1.0.0"),
          kNewer},
         only_version("1.0.0")},
        {"/v-prefix",
         {status_line("200 OK"), read_line(only_version_debug("v0.7.0")), versions_line("v0.7.0"),
          "stderr: [UPDATE HATA] Sunucu sürümü (JSON) SemVer formatında değil: geçersiz karakter "
          "\"v\": ana sürüm numarası bekleniyordu"},
         std::nullopt},
        {"/installer-without-url",
         {status_line("200 OK"), std::string(kJsonFailed) + "eksik alan: platforms.windows.url"},
         std::nullopt},
        {"/no-strategy",
         {status_line("200 OK"), std::string(kJsonFailed) + "eksik alan: platforms.linux.strategy"},
         std::nullopt},
        {"/unknown-strategy",
         {status_line("200 OK"),
          read_line("UpdateInfo { latest_version: \"0.7.0\", release_notes: \"\", "
                    "windows_download_url: \"\", linux_download_url: \"\", "
                    "macos_download_url: \"\", platforms: Some(UpdatePlatforms { windows: None, "
                    "linux: Some(Unknown), macos: None }) }"),
          versions_line("0.7.0"), kNewer},
         unknown_strategy},
        {"/duplicate",
         {status_line("200 OK"),
          std::string(kJsonFailed) + "yinelenen anahtar: \"latest_version\""},
         std::nullopt},
        {"/array",
         {status_line("200 OK"),
          read_line("UpdateInfo { latest_version: \"0.7.0\", release_notes: \"Notlar\", "
                    "windows_download_url: \"\", linux_download_url: "
                    "\"https://h.example/l.deb\", macos_download_url: \"\", platforms: None }"),
          versions_line("0.7.0"), kNewer},
         array_form},
        // the status is only reported
        {"/teapot",
         {status_line("418 I'm a teapot"), read_line(only_version_debug("1.0.0")),
          versions_line("1.0.0"), kNewer},
         only_version("1.0.0")},
        // a body that breaks off is a failed read of the answer, not a failed request
        {"/cut",
         {status_line("200 OK"),
          StartsWith(std::string(kJsonFailed) + "Transferred a partial file")},
         std::nullopt},
        // redirects are followed, ten of them at most
        {"/moved",
         {status_line("200 OK"), read_line(only_version_debug("1.0.0")), versions_line("1.0.0"),
          kNewer},
         only_version("1.0.0")},
        {"/hop/10",
         {status_line("200 OK"), read_line(only_version_debug("0.6.4")), versions_line("0.6.4"),
          kUpToDate},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string url = server_.url(c.path);
        // The address line shows the URL that was asked for, even when redirects lead elsewhere.
        // For "/moved" it still ends in "/moved", while the status line is that of the final
        // answer, "200 OK".
        std::vector<Matcher<std::string>> expected = {kStart, "stdout: [UPDATE] Hedef URL: " + url};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        const auto [lines, sent] = check(url, ca_);
        EXPECT_THAT(lines, ElementsAreArray(expected)) << c.path;
        EXPECT_EQ(sent, c.sent) << c.path;
    }
}

// These runs have exactly three lines and no status line. A redirect that is refused or is one too
// many counts as no answer as well, although the server did reply.
TEST_F(UpdateCheck, RequestThatGetsNoAnswerEndsWithTheConnectionLine) {
    // The server's certificate was not signed by this CA, so trusting it instead of ca_ must make
    // the TLS handshake fail.
    const fs::path other_ca_key = pki_.ec_key("other-ca");
    const fs::path other_ca = pki_.certificate("other-ca", other_ca_key, "Other CA", true);
    // A port nobody listens on: one that was just free.
    const std::uint16_t closed_port = [] {
        // Port 0 lets the system choose a free port. The acceptor closes when the lambda returns,
        // so nothing is listening there once the number is used.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return probe.local_endpoint().port();
    }();
    // "/hop/11" is one redirect more than the "/hop/10" that succeeds in the previous test;
    // together they fix the limit at exactly ten.
    const struct {
        const char* what;
        std::string url;
        fs::path ca;
        std::string reason;  // libcurl's, the start of it
    } cases[] = {
        {"connection refused", "https://127.0.0.1:" + std::to_string(closed_port) + "/update.json",
         ca_, "Couldn't connect to server"},
        {"certificate from another CA", server_.url("/newer"), other_ca,
         "SSL peer certificate or SSH remote key was not OK"},
        {"redirect to plain HTTP", server_.url("/to-plain-http"), ca_, "Unsupported protocol"},
        {"eleven redirects", server_.url("/hop/11"), ca_, "Number of redirects hit maximum amount"},
    };
    for (const auto& c : cases) {
        const auto [lines, sent] = check(c.url, c.ca);
        EXPECT_THAT(lines, ElementsAreArray(std::vector<Matcher<std::string>>{
                               kStart, "stdout: [UPDATE] Hedef URL: " + c.url,
                               StartsWith(kConnectionFailed + c.reason)}))
            << c.what;
        EXPECT_EQ(sent, std::nullopt) << c.what;
    }
}

// The status line is still expected, because the headers arrive before the body is read. Going
// over the limit is thus a failed read of the answer and gets the JSON line, not the connection
// line.
TEST_F(UpdateCheck, StopsReadingABodyOverItsLimit) {
    auto channel = corvane::make_message_queue<UpdateInfo>();
    UpdateCheckOptions limited = options(server_.url("/newer"), ca_);
    // The manifest names a newer version, so the empty queue below shows that the part already
    // read was not used.
    limited.fetch.max_body_bytes = 16;  // the manifest has 26
    check_for_update(channel.sender, limited);
    EXPECT_THAT(
        lines_,
        ElementsAreArray(
            {std::string(kStart), "stdout: [UPDATE] Hedef URL: " + server_.url("/newer"),
             status_line("200 OK"), std::string(kJsonFailed) + "yanıt gövdesi 16 baytı aşıyor"}));
    EXPECT_EQ(channel.receiver.try_receive(), std::nullopt);
}

TEST_F(UpdateCheck, AsksWithAPlainGetAndNoUserAgent) {
    check(server_.url("/current"), ca_);
    const auto heads = server_.request_heads();
    // Fatal on purpose: back() on an empty vector is undefined.
    ASSERT_FALSE(heads.empty());
    const std::string& head = heads.back();
    EXPECT_THAT(head, StartsWith("GET /current HTTP/1.1\r\n"));
    // The line breaks on both sides make this match the whole header line, not a part of a longer
    // one.
    EXPECT_THAT(head, testing::HasSubstr("\r\nAccept: */*\r\n"));
    EXPECT_THAT(head, testing::Not(testing::HasSubstr("User-Agent")));
}

TEST_F(UpdateCheck, GoesThroughTheProxyTheEnvironmentNames) {
    // The fixture has already cleared the proxy variables, so this proxy is the only one libcurl
    // can find. The fixture also removes the variable again afterwards.
    test_support::ConnectProxy proxy;
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    const auto [lines, sent] = check(server_.url("/newer"), ca_);
    EXPECT_EQ(sent, only_version("1.0.0"));
    // Exactly one tunnel, to the server's own host and port. The TLS session runs inside it, so
    // the certificate is still checked against ca_.
    EXPECT_THAT(proxy.requests(),
                ElementsAreArray(
                    {StartsWith("CONNECT localhost:" + std::to_string(server_.port()) + " ")}));
    EXPECT_THAT(lines, testing::Contains(status_line("200 OK")));
}

TEST_F(UpdateCheck, ANoticeForAClosedWindowIsDropped) {
    // The receiver is moved into an inner scope and destroyed there, which leaves the sender
    // without a counterpart before the check starts.
    auto channel = corvane::make_message_queue<UpdateInfo>();
    { auto gone = std::move(channel.receiver); }
    check_for_update(channel.sender, options(server_.url("/newer"), ca_));
    // The send must neither throw nor add a failure line: the announcement stays the last thing
    // reported.
    EXPECT_EQ(lines_.back(), kNewer);
}

TEST_F(UpdateCheck, StartedCheckRunsOnItsOwnThreadAndWakesTheWindow) {
    // Shared with the queue: the check's thread may still be leaving set_value() after get().
    auto woken = std::make_shared<std::promise<void>>();
    std::future<void> sent = woken->get_future();
    // A promise can be set only once, so this wake-up function relies on a single send per check;
    // a second one would make set_value() throw.
    auto channel = corvane::make_message_queue<UpdateInfo>([woken] { woken->set_value(); });
    tarnwell::update::start_update_check(channel.sender, options(server_.url("/newer"), ca_));
    sent.get();  // the check sends once, then its thread ends
    EXPECT_EQ(channel.receiver.try_receive(), only_version("1.0.0"));
    // Reading lines_ without a lock works because this line is written before the send.
    // set_value() in the wake-up function then orders that write before the return of get().
    EXPECT_EQ(lines_.back(), kNewer);
}

}  // namespace
