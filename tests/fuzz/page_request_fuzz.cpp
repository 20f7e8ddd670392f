// A web page's text frame: the JSON read with its depth limit, the request it makes, and the hash
// it carries (hexadecimal, else Base64).
#include <algorithm>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/white_space.hpp"
#include "corvane/ws_json.hpp"
#include "corvane/ws_request.hpp"
#include "fuzz_check.hpp"
#include "fuzz_text.hpp"

namespace {

namespace json = boost::json;

// Levels of arrays and objects, counted as the reader's limit counts them.
std::size_t depth(const json::value& value) {
    std::size_t deepest = 0;
    if (const json::array* items = value.if_array()) {
        for (const json::value& item : *items) {
            deepest = std::max(deepest, depth(item));
        }
        return deepest + 1;
    }
    if (const json::object* members = value.if_object()) {
        for (const auto& member : *members) {
            deepest = std::max(deepest, depth(member.value()));
        }
        return deepest + 1;
    }
    return 0;
}

bool is_number(const json::value& value) {
    return value.is_int64() || value.is_uint64() || value.is_double();
}

// Whether `b` is `a` written and read back. Numbers compare by value: the reader rounds long
// decimal numbers only approximately (nothing in the protocol reads a number), so they may differ
// in the last bits; a number too large for a double is written as null.
bool same_value(const json::value& a, const json::value& b) {
    if (a.is_double() && !std::isfinite(a.get_double())) {
        return b.is_null();
    }
    if (is_number(a) && is_number(b)) {
        const double x = a.to_number<double>();
        const double y = b.to_number<double>();
        return x == y || std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
    }
    if (a.kind() != b.kind()) {
        return false;
    }
    if (const json::array* items = a.if_array()) {
        const json::array& others = b.get_array();
        return items->size() == others.size() &&
               std::equal(items->begin(), items->end(), others.begin(), same_value);
    }
    if (const json::object* members = a.if_object()) {
        const json::object& others = b.get_object();
        return members->size() == others.size() &&
               std::ranges::all_of(*members, [&](const auto& member) {
                   const json::value* other = others.if_contains(member.key());
                   return other != nullptr && same_value(member.value(), *other);
               });
    }
    return a == b;
}

// A decoded hash is exactly what its text spells: hex digits of either case, else the one
// canonical Base64 text of the bytes.
void check_hash(std::string_view text) {
    const auto bytes = corvane::decode_page_hash(text);
    if (!bytes) {
        return;
    }
    FUZZ_CHECK(!bytes->empty());
    const std::string_view trimmed = common::trim_white_space(text);
    if (common::hex_decode(trimmed)) {
        FUZZ_CHECK(common::hex_encode(*bytes) == fuzz::ascii_lower(trimmed));
    } else {
        FUZZ_CHECK(common::base64_encode(*bytes) == trimmed);
    }
}

// The hash of a signing request is the page's "hash" text decoded.
void check_signing_hash(const corvane::PageRequest& request, const json::value& frame) {
    const std::vector<std::uint8_t>* hash = nullptr;
    if (const auto* direct = std::get_if<corvane::PageRequest::DirectSign>(&request.value)) {
        hash = &direct->hash;
        FUZZ_CHECK(!direct->uuid || direct->certificate);
    } else if (const auto* window = std::get_if<corvane::PageRequest::WindowSign>(&request.value)) {
        hash = &window->hash;
    }
    if (hash == nullptr) {
        return;
    }
    const json::string& text = frame.as_object().at("hash").as_string();
    FUZZ_CHECK(corvane::decode_page_hash(std::string_view(text.data(), text.size())) == *hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame = fuzz::as_text(data, size);
    check_hash(frame);

    const auto value = corvane::read_page_json(frame);
    FUZZ_CHECK(corvane::read_page_request(frame).has_value() == value.has_value());
    if (!value) {
        return 0;
    }
    FUZZ_CHECK(depth(*value) <= corvane::kPageJsonMaxDepth);

    // Replies are written with the same writer: what it writes reads back as the same value.
    const auto reread = corvane::read_page_json(corvane::write_sorted_json(*value));
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(same_value(*value, *reread));

    const corvane::PageRequest request = corvane::classify_page_request(*value);
    FUZZ_CHECK(corvane::classify_page_request(*reread) == request);
    check_signing_hash(request, *value);
    if (const json::object* object = value->if_object()) {
        if (const json::value* hash = object->if_contains("hash"); hash && hash->is_string()) {
            check_hash(std::string_view(hash->get_string().data(), hash->get_string().size()));
        }
    }
    return 0;
}
