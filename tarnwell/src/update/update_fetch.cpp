/*
 * Performs one libcurl transfer and reduces it to a final status and a body, or to a reason. The
 * setup stores pointers to one Transfer in the easy handle; while curl_easy_perform runs, the
 * header and body callbacks fill it in on the same thread. Afterwards the recorded final status
 * decides how a failure is told: without one the whole request failed, with one only the body did.
 */
#include "update/update_fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

namespace tarnwell::update {
namespace {

// As a unique_ptr deleter this frees the handle on every return path.
struct EasyCleanup {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// Once per process, before the first transfer; never undone, since a check may still be waiting
// on the network when the program ends.
bool curl_ready() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failed result is kept too, so later calls fail without another attempt.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code == CURLE_OK;
}

// What the callbacks see of one transfer. libcurl shows every response's head, redirects
// included; the final response is the first head that ends and is neither informational nor a
// redirect libcurl goes on to follow.
struct Transfer {
    std::size_t max_body_bytes = 0;
    std::string body;
    bool body_too_large = false;
    long status = 0;
    // Belongs to the head being read and is cleared at each status line, so an earlier redirect's
    // Location does not count for the next response.
    bool has_location = false;
    // Empty until a final head has ended; once set, it is not overwritten.
    std::optional<long> final_status;
};

// libcurl follows every 3xx answer that names a Location.
bool is_followed_redirect(long status, bool has_location) {
    return has_location && status >= 300 && status < 400;
}

// Only `text` is folded, so `prefix` must be given in lower case. Header names are
// case-insensitive, and HTTP/2 sends them in lower case.
bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) {
            return false;
        }
    }
    return true;
}

// libcurl passes one complete header line per call, without a terminating zero, hence the view
// with an explicit length.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK", "HTTP/2 200"
        const std::size_t space = line.find(' ');
        // std::from_chars leaves its target alone when it fails; without this reset a malformed
        // status line would inherit the previous response's status.
        transfer.status = 0;
        // Makes sure three characters follow the space. In "HTTP/2 200" the space is at index 6,
        // so at least 10 characters are needed and indices 7 to 9 are read.
        if (space != std::string_view::npos && line.size() >= space + 4) {
            std::from_chars(line.data() + space + 1, line.data() + space + 4, transfer.status);
        }
        transfer.has_location = false;
    } else if (line == "\r\n" || line == "\n") {
        // Decided at the blank line because Location may come anywhere in the head. A 100 and a
        // 302 with Location are passed over; a 302 without Location is final.
        if (!transfer.final_status && transfer.status >= 200 &&
            !is_followed_redirect(transfer.status, transfer.has_location)) {
            transfer.final_status = transfer.status;
        }
    } else if (starts_with_ascii_case(line, "location:")) {
        transfer.has_location = true;
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // The subtraction cannot wrap, because the body grows only by pieces that fit. With a limit of
    // 10 and 8 bytes held, 2 more are accepted and 3 are refused.
    if (length > transfer.max_body_bytes - transfer.body.size()) {
        // libcurl will report only a write error, so this flag keeps the actual cause.
        transfer.body_too_large = true;
        return 0;  // anything but `length` stops the transfer
    }
    transfer.body.append(data, length);
    return length;
}

// libcurl may leave the detail buffer empty, and then its general text for the code stands alone.
std::string curl_reason(CURLcode code, const std::array<char, CURL_ERROR_SIZE>& detail) {
    const std::string_view text(detail.data());
    if (text.empty()) {
        return curl_easy_strerror(code);
    }
    return fmt::format("{} ({})", curl_easy_strerror(code), text);
}

// Every option set is checked, so a libcurl without one of them fails the request loudly.
class Options {
  public:
    explicit Options(CURL* easy) : easy_(easy) {}

    // curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
    // expects; that is why numbers are written as 1L and enums are cast to long.
    template <class T>
    Options& set(CURLoption option, T value) {
        // The first error sticks and later options are skipped, so one check at the end covers the
        // whole chain.
        if (code_ == CURLE_OK) {
            code_ = curl_easy_setopt(easy_, option, value);
        }
        return *this;
    }
    [[nodiscard]] CURLcode code() const { return code_; }

  private:
    CURL* easy_;
    CURLcode code_ = CURLE_OK;
};

// The handle keeps the `headers` and `transfer` pointers, so both must outlive the transfer. The
// error buffer is set first so that it is in place for the options that follow.
CURLcode configure(CURL* easy, const FetchSettings& settings, curl_slist* headers,
                   Transfer& transfer, char* error_buffer) {
    Options options(easy);
    options.set(CURLOPT_ERRORBUFFER, error_buffer)
        .set(CURLOPT_URL, settings.url.c_str())
        .set(CURLOPT_NOSIGNAL, 1L)  // threads: no SIGALRM around name lookups
        .set(CURLOPT_PROTOCOLS_STR, "https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")  // a redirect must not drop TLS
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, 10L)
        .set(CURLOPT_HTTPHEADER, headers)
        .set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)  // a proxy's answer is no response of ours
        .set(CURLOPT_HEADERFUNCTION, on_header)
        .set(CURLOPT_HEADERDATA, &transfer)
        .set(CURLOPT_WRITEFUNCTION, on_body)
        .set(CURLOPT_WRITEDATA, &transfer)
        .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count()))
        .set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_limit.count()));
    // Clearing the directory matters: a default CA directory built into libcurl would otherwise
    // stay trusted beside the given file.
    if (settings.ca_file) {
        options.set(CURLOPT_CAINFO, settings.ca_file->c_str())
            .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    return options.code();
}

}  // namespace

std::expected<FetchedResponse, std::string> fetch_https(const FetchSettings& settings) {
    if (!curl_ready()) {
        return std::unexpected("libcurl başlatılamadı");
    }
    const EasyHandle easy(curl_easy_init());
    const HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
    if (!easy || !headers) {
        return std::unexpected("libcurl isteği oluşturulamadı");
    }
    Transfer transfer;
    transfer.max_body_bytes = settings.max_body_bytes;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    if (const CURLcode code =
            configure(easy.get(), settings, headers.get(), transfer, error_buffer.data());
        code != CURLE_OK) {
        return std::unexpected(curl_reason(code, error_buffer));
    }
    const CURLcode code = curl_easy_perform(easy.get());
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // Falls back to libcurl's own status when the header callback recognised no final head.
        return FetchedResponse{transfer.final_status.value_or(status), std::move(transfer.body)};
    }
    // Too many redirects end up here, since a followed redirect never counts as final.
    if (!transfer.final_status) {
        return std::unexpected(curl_reason(code, error_buffer));
    }
    // Tested before the general case, whose text would mention only the write error and not the
    // limit.
    if (transfer.body_too_large) {
        return FetchedResponse{
            *transfer.final_status,
            std::unexpected(fmt::format("yanıt gövdesi {} baytı aşıyor", settings.max_body_bytes))};
    }
    return FetchedResponse{*transfer.final_status,
                           std::unexpected(curl_reason(code, error_buffer))};
}

}  // namespace tarnwell::update
