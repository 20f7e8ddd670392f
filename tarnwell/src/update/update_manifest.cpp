/*
 * Turns the manifest's JSON text into an UpdateInfo or a Turkish reason naming the offending
 * member. Both accepted shapes, an object and a six-value array, are first reduced to the same
 * array of pointers into the parsed document, so a single decoder serves both. Small helpers then
 * check type and presence, handing the first error up unchanged while a dotted path grows on the
 * way down. The result owns copies of its strings, so the document can go once decoding ends.
 */
#include "update/update_manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <utility>

#include "corvane/strict_json.hpp"

namespace tarnwell::update {
namespace {

namespace json = boost::json;
using app::PlatformUpdate;
using app::UpdateInfo;
using app::UpdatePlatforms;

// With an optional inside there are three outcomes: an error, success without a value, and success
// with one. Callers must test both layers before they dereference.
template <class T>
using Decoded = std::expected<T, std::string>;

// The members of UpdateInfo, in the order of the array form.
constexpr std::array<std::string_view, 6> kInfoMembers = {
    "latest_version",     "release_notes",      "windows_download_url",
    "linux_download_url", "macos_download_url", "platforms"};

// An empty path adds no dot: "" and "url" give "url", while "platforms" and "windows" give
// "platforms.windows".
std::string path_of(std::string_view path, std::string_view key) {
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// nullptr means the member is absent; an explicit JSON null gives a valid pointer to a null value.
// The pointer is good only while the document lives.
const json::value* member(const json::object& object, std::string_view key) {
    return object.if_contains(json::string_view(key.data(), key.size()));
}

// Returning std::unexpected lets the result convert to a Decoded of any type.
std::unexpected<std::string> missing(std::string_view path) {
    return std::unexpected(fmt::format("eksik alan: {}", path));
}

// A text that must be a string when present; absent is none.
Decoded<std::optional<std::string>> text(const json::value* value, std::string_view path) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // An explicit null is not a string, so it is refused here; nullable_text filters it out
    // beforehand.
    const json::string* string = value->if_string();
    if (string == nullptr) {
        return std::unexpected(fmt::format("alan metin değil: {}", path));
    }
    return std::string(string->data(), string->size());
}

// A text that may also be null; both null and absent are none.
Decoded<std::optional<std::string>> nullable_text(const json::value* value, std::string_view path) {
    if (value != nullptr && value->is_null()) {
        return std::nullopt;
    }
    return text(value, path);
}

// An object that may also be null or absent (none).
Decoded<const json::object*> nullable_object(const json::value* value, std::string_view path) {
    // A nullptr returned as success means "none", which is why callers test the expected first and
    // the pointer second.
    if (value == nullptr || value->is_null()) {
        return nullptr;
    }
    const json::object* object = value->if_object();
    if (object == nullptr) {
        return std::unexpected(fmt::format("alan nesne ya da null değil: {}", path));
    }
    return object;
}

// Only the members the strategy needs are looked at; a wrongly typed "url" beside "notify" goes
// unnoticed.
Decoded<PlatformUpdate> strategy_variant(const json::object& object, std::string_view strategy,
                                         std::string_view path) {
    if (strategy == "installer") {
        const std::string url_path = path_of(path, "url");
        auto url = text(member(object, "url"), url_path);
        // Covers two failures: a "url" of the wrong type keeps its own error, an absent one is
        // reported as missing, for example as "platforms.windows.url".
        if (!url || !*url) {
            return url ? missing(url_path) : std::unexpected(std::move(url.error()));
        }
        return PlatformUpdate{PlatformUpdate::Installer{std::move(**url)}};
    }
    if (strategy == "notify") {
        auto package = nullable_text(member(object, "package"), path_of(path, "package"));
        if (!package) {
            return std::unexpected(std::move(package.error()));
        }
        auto info_url = nullable_text(member(object, "info_url"), path_of(path, "info_url"));
        if (!info_url) {
            return std::unexpected(std::move(info_url.error()));
        }
        return PlatformUpdate{PlatformUpdate::Notify{std::move(*package), std::move(*info_url)}};
    }
    if (strategy == "unsupported") {
        return PlatformUpdate{PlatformUpdate::Unsupported{}};
    }
    // An unfamiliar strategy is no error, so the rest of the manifest still decodes. The match is
    // exact: "Installer" with a capital lands here too.
    return PlatformUpdate{PlatformUpdate::Unknown{}};
}

// "strategy" may sit anywhere among the members; it chooses which others are read.
Decoded<std::optional<PlatformUpdate>> platform_update(const json::value* value,
                                                       std::string_view path) {
    auto object = nullable_object(value, path);
    if (!object || *object == nullptr) {
        // The empty braces build a success holding no value, not an error.
        return object ? Decoded<std::optional<PlatformUpdate>>{}
                      : std::unexpected(std::move(object.error()));
    }
    const std::string strategy_path = path_of(path, "strategy");
    auto strategy = text(member(**object, "strategy"), strategy_path);
    // Once a platform object is given, its strategy is required; only the whole object may be null
    // or absent.
    if (!strategy || !*strategy) {
        return strategy ? missing(strategy_path) : std::unexpected(std::move(strategy.error()));
    }
    return strategy_variant(**object, **strategy, path);
}

Decoded<std::optional<UpdatePlatforms>> platforms(const json::value* value, std::string_view path) {
    auto object = nullable_object(value, path);
    if (!object || *object == nullptr) {
        return object ? Decoded<std::optional<UpdatePlatforms>>{}
                      : std::unexpected(std::move(object.error()));
    }
    UpdatePlatforms decoded;
    // Each key is paired with the member it fills, and std::pair decays the names to const char*,
    // so the three pairs share one type. An absent platform leaves its slot empty, other keys are
    // ignored, and one malformed platform fails the whole manifest.
    for (auto [key, slot] :
         {std::pair{"windows", &decoded.windows}, std::pair{"linux", &decoded.linux},
          std::pair{"macos", &decoded.macos}}) {
        auto update = platform_update(member(**object, key), path_of(path, key));
        if (!update) {
            return std::unexpected(std::move(update.error()));
        }
        *slot = std::move(*update);
    }
    return decoded;
}

// The six values, each absent (nullptr) or as given, in the order of kInfoMembers.
Decoded<UpdateInfo> update_info(const std::array<const json::value*, 6>& values) {
    UpdateInfo info;
    // The order must match the first five entries of kInfoMembers, because one index picks the
    // value, the name in the error and the target.
    std::array<std::string*, 5> texts = {&info.latest_version, &info.release_notes,
                                         &info.windows_download_url, &info.linux_download_url,
                                         &info.macos_download_url};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto decoded = text(values[i], kInfoMembers[i]);
        if (!decoded) {
            return std::unexpected(std::move(decoded.error()));
        }
        // Only latest_version is required; the other texts become empty strings when absent.
        if (!*decoded && i == 0) {
            return missing(kInfoMembers[0]);
        }
        *texts[i] = std::move(*decoded).value_or(std::string());
    }
    auto decoded_platforms = platforms(values[5], kInfoMembers[5]);
    if (!decoded_platforms) {
        return std::unexpected(std::move(decoded_platforms.error()));
    }
    info.platforms = std::move(*decoded_platforms);
    return info;
}

}  // namespace

// `document` must stay alive until update_info returns, because `values` points into it.
std::expected<UpdateInfo, std::string> decode_update_manifest(std::string_view body) {
    auto document = corvane::parse_strict_json(body);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    // Starts as all nullptr, the mark for an absent member.
    std::array<const json::value*, 6> values{};
    if (const json::object* object = document->if_object()) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = member(*object, kInfoMembers[i]);
        }
    } else if (const json::array* array = document->if_array()) {
        // Values are told apart by position alone, so none can be left out: ["1.2.0", "", "", "",
        // "", null] is accepted, and the same list without its null is refused.
        if (array->size() != values.size()) {
            return std::unexpected(
                fmt::format("dizi biçimindeki manifest {} değer içermeli, {} değer var",
                            values.size(), array->size()));
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = &(*array)[i];
        }
    } else {
        return std::unexpected("manifest bir JSON nesnesi ya da dizisi değil");
    }
    return update_info(values);
}

}  // namespace tarnwell::update
