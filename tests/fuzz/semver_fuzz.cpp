// Version texts of the update check: strict parsing, and the order that decides whether an update
// is offered. The input holds up to three texts, one per line.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "fuzz_text.hpp"
#include "update/semver.hpp"

namespace {

using tarnwell::update::Version;
using tarnwell::update::version_is_newer;

std::string version_text(const Version& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) {
        text += fmt::format("-{}", fmt::join(version.pre_release, "."));
    }
    if (!version.build.empty()) {
        text += fmt::format("+{}", fmt::join(version.build, "."));
    }
    return text;
}

// Only the one canonical text of a version is accepted, so printing gives the input back.
std::optional<Version> parse_checked(std::string_view text) {
    auto version = tarnwell::update::parse_version(text);
    if (!version) {
        FUZZ_CHECK(!version.error().empty());
        FUZZ_CHECK(common::is_valid_utf8(version.error()));
        return std::nullopt;
    }
    FUZZ_CHECK(version_text(*version) == text);
    return *version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    parse_checked(input);

    std::vector<Version> versions;
    for (const std::string_view text : fuzz::split(input, '\n', 3)) {
        if (auto version = parse_checked(text)) {
            versions.push_back(std::move(*version));
        }
    }
    // A strict total order: two different versions are never the same release.
    for (const Version& a : versions) {
        FUZZ_CHECK(!version_is_newer(a, a));
        for (const Version& b : versions) {
            if (a != b) {
                FUZZ_CHECK(version_is_newer(a, b) != version_is_newer(b, a));
            }
            for (const Version& c : versions) {
                if (version_is_newer(a, b) && version_is_newer(b, c)) {
                    FUZZ_CHECK(version_is_newer(a, c));
                }
            }
        }
    }
    return 0;
}
