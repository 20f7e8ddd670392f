/*
 * Parses a version text in one left-to-right pass and puts any two parsed versions in a total
 * order. Reading and comparing share only the Version struct: the reader consumes a shrinking view
 * of the text, and the first refusal records its reason and travels back as false through each
 * step to the caller. Comparison goes numbers first, then pre-release, then build, and a later
 * stage is consulted only when the earlier ones tie. The comparisons count on what the reader
 * enforces: identifiers are non-empty and plain ASCII, and pre-release numbers carry no leading
 * zeros.
 */
#include "update/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <limits>
#include <tuple>

#include "common/debug_text.hpp"
#include "common/utf8.hpp"

namespace tarnwell::update {
namespace {

// A plain range test, independent of the locale and well defined for negative char values, unlike
// std::isdigit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty view as well. The reader refuses empty identifiers, so a parsed version never
// brings one here.
bool is_numeric(std::string_view identifier) {
    return std::ranges::all_of(identifier, is_digit);
}

// The character at the start of `rest`, whole when it is UTF-8, quoted for a reason text.
std::string quoted_char(std::string_view rest) {
    // `rest` must not be empty. Without the cast, a lead byte such as 0xC3 would be negative where
    // char is signed and would pass as ASCII.
    const auto lead = static_cast<unsigned char>(rest.front());
    // The lead byte alone gives the length: 0xC3 means 2 bytes, 0xE2 means 3. A stray continuation
    // byte such as 0x9F also gives 2, and substr shortens a length that runs past the end.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return common::debug_quoted(common::utf8_lossy(rest.substr(0, length)));
}

// Reads one text once: `rest_` only ever loses characters from its front, and a failure moves
// `error_` out. It keeps a view, so the text must outlive the reader.
class VersionReader {
  public:
    explicit VersionReader(std::string_view text) : rest_(text) {}

    std::expected<Version, std::string> read() {
        if (rest_.empty()) {
            return std::unexpected("sürüm metni boş");
        }
        Version version;
        // The && chain is the grammar, and it stops at the first false, so `error_` holds the
        // earliest problem. Each dot is told the name of the number after it: "1.2" reads 1 and 2,
        // then the second dot meets the end and reports the "yama" number as missing.
        if (!number(version.major, "ana sürüm") || !dot("ara sürüm") ||
            !number(version.minor, "ara sürüm") || !dot("yama") || !number(version.patch, "yama")) {
            return std::unexpected(std::move(error_));
        }
        // Tested before "+", because a "-" after the "+" is an ordinary identifier character:
        // "1.0.0+a-b" has the build "a-b" and no pre-release.
        if (!rest_.empty() && rest_.front() == '-') {
            rest_.remove_prefix(1);
            if (!identifiers(version.pre_release, "ön sürüm", true)) {
                return std::unexpected(std::move(error_));
            }
        }
        if (!rest_.empty() && rest_.front() == '+') {
            rest_.remove_prefix(1);
            if (!identifiers(version.build, "yapı", false)) {
                return std::unexpected(std::move(error_));
            }
        }
        if (!rest_.empty()) {
            return std::unexpected(
                fmt::format("geçersiz karakter {}: sürümün sonu bekleniyordu", quoted_char(rest_)));
        }
        return version;
    }

  private:
    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(std::string reason) {
        error_ = std::move(reason);
        return false;
    }

    // The result may be empty. It points into the original text, so it stays valid after `rest_`
    // moves on.
    std::string_view take_while(bool (*accept)(char)) {
        const auto end = std::ranges::find_if_not(rest_, accept);
        const std::string_view taken(rest_.begin(), end);
        rest_.remove_prefix(taken.size());
        return taken;
    }

    bool number(std::uint64_t& value, std::string_view part) {
        const std::string_view digits = take_while(is_digit);
        if (digits.empty()) {
            // An empty run of digits has two causes: the text ended ("1."), or another character
            // stands there ("1.x").
            return rest_.empty()
                       ? fail(fmt::format("{} numarası eksik", part))
                       : fail(fmt::format("geçersiz karakter {}: {} numarası bekleniyordu",
                                          quoted_char(rest_), part));
        }
        // A single "0" is a valid number; "01" is not.
        if (digits.size() > 1 && digits.front() == '0') {
            return fail(fmt::format("{} numarasında baştaki sıfır: {}", part,
                                    common::debug_quoted(digits)));
        }
        value = 0;
        for (const char digit : digits) {
            const auto add = static_cast<std::uint64_t>(digit - '0');
            // Checked before multiplying, since unsigned overflow would wrap silently. With value
            // 1844674407370955161, a next digit 5 gives exactly the largest 64-bit number and
            // passes; a 6 lowers the bound to 1844674407370955160 and is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - add) / 10) {
                return fail(fmt::format("{} numarası çok büyük", part));
            }
            value = value * 10 + add;
        }
        return true;
    }

    bool dot(std::string_view next_part) {
        if (rest_.empty()) {
            return fail(fmt::format("{} numarası eksik", next_part));
        }
        if (rest_.front() != '.') {
            return fail(
                fmt::format("geçersiz karakter {}: nokta bekleniyordu", quoted_char(rest_)));
        }
        rest_.remove_prefix(1);
        return true;
    }

    // Dot-separated identifiers up to the end or, for the pre-release part, a "+".
    bool identifiers(std::vector<std::string>& out, std::string_view part, bool pre_release) {
        // Looks at `rest_` anew on each call. In the build part a "+" is no end, so "1.0.0+a+b" is
        // refused as an invalid character.
        const auto ends_part = [&] {
            return rest_.empty() || (pre_release && rest_.front() == '+');
        };
        while (true) {
            const std::string_view identifier = take_while(is_identifier_char);
            // Catches "1.0.0-", "1.0.0-a..b" and "1.0.0-+x". `ends_part` goes first because
            // front() needs a non-empty view. An empty identifier before some other character
            // falls through to the next check, which names that character.
            if (identifier.empty() && (ends_part() || rest_.front() == '.')) {
                return fail(fmt::format("boş {} tanımlayıcısı", part));
            }
            if (!ends_part() && rest_.front() != '.') {
                return fail(fmt::format("geçersiz karakter {} {} tanımlayıcısında",
                                        quoted_char(rest_), part));
            }
            // Only build identifiers may carry leading zeros.
            if (pre_release && identifier.size() > 1 && identifier.front() == '0' &&
                is_numeric(identifier)) {
                // Refuses "1.0.0-01", while "0" and "0a" pass.
                return fail(fmt::format("{} tanımlayıcısında baştaki sıfır: {}", part,
                                        common::debug_quoted(identifier)));
            }
            // Here `rest_` is either at the end of the part or at a ".". After a trailing "." the
            // next round finds an empty identifier and refuses it.
            out.emplace_back(identifier);
            if (ends_part()) {
                return true;
            }
            rest_.remove_prefix(1);  // the "."
        }
    }

    std::string_view rest_;
    std::string error_;
};

// Two digit strings by value, whatever their length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // An all-zero string makes find_first_not_of return npos; std::min turns that into the full
    // size, so zero becomes an empty view, shorter than any other number.
    const auto significant = [](std::string_view digits) {
        return digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    };
    a = significant(a);
    b = significant(b);
    // With leading zeros gone, more digits mean a larger value, and equal lengths compare digit by
    // digit. Nothing is converted to an integer, so length cannot overflow: "007" and "12" become
    // "7" and "12", and 1 digit orders before 2.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

// Numeric identifiers before alphanumeric ones; `equal_numbers` breaks ties between numbers.
template <class TieBreak>
std::strong_ordering compare_identifier(std::string_view a, std::string_view b,
                                        TieBreak equal_numbers) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        const auto by_value = compare_numeric(a, b);
        return by_value != 0 ? by_value : equal_numbers(a, b);
    }
    if (a_numeric != b_numeric) {
        // "1.0.0-1" therefore orders before "1.0.0-alpha".
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;  // letters, digits and "-" only: bytes in ASCII order
}

// Identifier by identifier from the left; with all shared ones equal, the longer list is after.
template <class TieBreak>
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b,
                                         TieBreak equal_numbers) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (const auto order = compare_identifier(a[i], b[i], equal_numbers); order != 0) {
            return order;
        }
    }
    // "alpha" orders before "alpha.1".
    return a.size() <=> b.size();
}

// Emptiness must be settled before the lists are compared, since the list comparison would put the
// empty one first and make 1.0.0 older than 1.0.0-rc.
std::strong_ordering compare_pre_release(const Version& a, const Version& b) {
    // A release orders after any of its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Equal values need no tie break here: without leading zeros they are the same text.
    return compare_identifiers(
        a.pre_release, b.pre_release,
        [](std::string_view, std::string_view) { return std::strong_ordering::equal; });
}

std::strong_ordering compare_build(const Version& a, const Version& b) {
    // No build metadata orders before any; equal values written with more zeros order after.
    return compare_identifiers(a.build, b.build, [](std::string_view x, std::string_view y) {
        // "+01" orders after "+1", so the two never tie.
        return x.size() <=> y.size();
    });
}

// For parsed versions the result is equal only when all five members are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (const auto order =
            std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0) {
        return order;
    }
    if (const auto order = compare_pre_release(a, b); order != 0) {
        return order;
    }
    return compare_build(a, b);
}

}  // namespace

// The text need only live for this call, because identifiers are copied into the Version.
std::expected<Version, std::string> parse_version(std::string_view text) {
    return VersionReader(text).read();
}

bool version_is_newer(const Version& a, const Version& b) {
    return compare_versions(a, b) > 0;
}

}  // namespace tarnwell::update
