/*
 * Splits PEM text into labelled sections and decodes their Base64 bodies to DER. PemSectionReader
 * walks the text once through rest_: take_line consumes a line, and next uses it to find a BEGIN
 * line and gather the body up to the matching END line. read_pem_certificates and
 * read_pem_private_key call next repeatedly and choose sections by label.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/base64.hpp"
#include "common/debug_text.hpp"
#include "corvane/tls_pem_sections.hpp"

namespace corvane {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trim_end(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// The label of a boundary line "-----BEGIN LABEL-----" (or END), none when the line is not one.
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view start) {
    // For "-----BEGIN CERTIFICATE-----" the 27 characters less 11 for the start and 5 for the
    // dashes leave the 11 of the label.
    if (!line.starts_with(start) || !line.ends_with(kDashes) ||
        line.size() < start.size() + kDashes.size()) {
        return std::nullopt;
    }
    return line.substr(start.size(), line.size() - start.size() - kDashes.size());
}

void append_base64(std::string& body, std::string_view line) {
    for (const char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') {
            body.push_back(c);
        }
    }
}

}  // namespace

std::string_view PemSectionReader::take_line() {
    // A last line without a newline gives npos: substr then takes all that is left and rest_
    // becomes empty, which ends the loops in next. With "ab\r\ncd" the line is "ab" and "cd"
    // remains.
    const auto end = rest_.find('\n');
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return trim_end(line);
}

// An empty optional means the text ended with no further section, while an error means a section
// was malformed. Text outside sections is skipped, so notes between certificates do no harm.
std::expected<std::optional<PemSection>, std::string> PemSectionReader::next() {
    std::optional<std::string_view> label;
    while (!rest_.empty() && !label) {
        const std::string_view line = take_line();
        if (line.starts_with(kBegin)) {
            label = boundary_label(line, kBegin);
            if (!label) {
                return std::unexpected("geçersiz bölüm başlangıcı: " + common::debug_quoted(line));
            }
        }
    }
    if (!label) {
        return std::nullopt;
    }
    // The END line must carry the same label as the BEGIN line. The label is a view into the text
    // being read, so it stays valid while rest_ moves on.
    const std::string end_line = fmt::format("{}{}{}", kEnd, *label, kDashes);
    std::string body;
    while (!rest_.empty()) {
        const std::string_view line = take_line();
        if (line == end_line) {
            auto der = common::base64_decode(body);
            if (!der) {
                return std::unexpected(fmt::format("{} bölümünde geçersiz Base64", *label));
            }
            return PemSection{std::string(*label), std::move(*der)};
        }
        // Another boundary before the expected END means this section was never closed; stopping
        // here keeps two bodies from being merged.
        if (line.starts_with(kBegin) || line.starts_with(kEnd)) {
            break;
        }
        // RFC 1421 headers only appear in the old encrypted form ("Proc-Type: 4,ENCRYPTED").
        if (line.find(':') != std::string_view::npos) {
            return std::unexpected(
                fmt::format("{} bölümünde başlık satırı var ({}); şifreli PEM desteklenmiyor",
                            *label, common::debug_quoted(line)));
        }
        append_base64(body, line);
    }
    return std::unexpected("bölüm sonu bulunamadı: " + end_line);
}

// A malformed section fails the whole read even if its label is not CERTIFICATE, whereas a
// well-formed one of another kind is passed over. No certificates at all gives an empty vector,
// not an error.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> read_pem_certificates(
    std::string_view text) {
    std::vector<std::vector<std::uint8_t>> chain;
    PemSectionReader reader(text);
    for (;;) {
        auto section = reader.next();
        if (!section) {
            return std::unexpected(std::move(section.error()));
        }
        if (!*section) {
            return chain;
        }
        if ((*section)->label == "CERTIFICATE") {
            chain.push_back(std::move((*section)->der));
        }
    }
}

std::expected<std::optional<PemSection>, std::string> read_pem_private_key(std::string_view text) {
    static constexpr std::array<std::string_view, 3> kKeyLabels = {"RSA PRIVATE KEY", "PRIVATE KEY",
                                                                   "EC PRIVATE KEY"};
    PemSectionReader reader(text);
    for (;;) {
        auto section = reader.next();
        // One return serves an error, the end of the text and a key found. The first matching
        // section wins, and text after it is not examined.
        if (!section || !*section ||
            std::ranges::find(kKeyLabels, (*section)->label) != kKeyLabels.end()) {
            return section;
        }
    }
}

}  // namespace corvane
