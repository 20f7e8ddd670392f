/*
 * Turns a JSON value into compact text whose object members are sorted by name, so member order in
 * the source object does not affect the output as long as names are distinct. write_value picks
 * the form for each kind and calls itself through write_object and write_array for nested values,
 * all appending to one string. Strings and names are repaired to valid UTF-8 on the way. Each
 * nesting level uses more stack, so depth has to be bounded by whoever builds the value.
 */
#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "corvane/ws_json.hpp"

namespace corvane {
namespace {

namespace json = boost::json;

std::string_view view(json::string_view text) {
    return {text.data(), text.size()};
}

// Pages decode frames as UTF-8; a broken sequence would make the whole reply unreadable there.
std::string valid_text(std::string_view text) {
    return common::is_valid_utf8(text) ? std::string(text) : common::utf8_lossy(text);
}

void write_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : valid_text(text)) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0f]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

template <class Number>
void write_number(Number number, std::string& out) {
    // 32 characters hold the longest output: 20 for a 64-bit integer with its sign, 24 for a
    // double in shortest form. That is why `ec` is not checked. A double with a whole value gets
    // no decimal point, so 1.0 is written as 1.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, end);
}

// Declared ahead because objects and arrays write their members through it, while it calls both of
// them.
void write_value(const json::value& value, std::string& out);

void write_object(const json::object& object, std::string& out) {
    // Sorted by the names as written, so the order holds even where a name had to be repaired.
    std::vector<std::pair<std::string, const json::value*>> members;
    members.reserve(object.size());
    for (const auto& member : object) {
        // The name is a repaired copy, but the value is only pointed to, so the object must stay
        // unchanged until the loop below has written it.
        members.emplace_back(valid_text(view(member.key())), &member.value());
    }
    // Names compare byte by byte, so "Z" comes before "a" and "error" before "errors". Two
    // different broken names can become equal once repaired; both are still written, and the
    // stable sort keeps them in the object's own order.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.push_back('{');
    bool first = true;
    for (const auto& [name, member] : members) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        write_string(name, out);
        out.push_back(':');
        write_value(*member, out);
    }
    out.push_back('}');
}

void write_array(const json::array& array, std::string& out) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : array) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        write_value(item, out);
    }
    out.push_back(']');
}

void write_value(const json::value& value, std::string& out) {
    switch (value.kind()) {
        case json::kind::null:
            out += "null";
            break;
        case json::kind::bool_:
            out += value.get_bool() ? "true" : "false";
            break;
        case json::kind::int64:
            write_number(value.get_int64(), out);
            break;
        case json::kind::uint64:
            write_number(value.get_uint64(), out);
            break;
        case json::kind::double_:
            // JSON has no notation for infinity or NaN, and to_chars would write "inf" or "nan",
            // which a parser refuses.
            if (std::isfinite(value.get_double())) {
                write_number(value.get_double(), out);  // shortest form that reads back the same
            } else {
                out += "null";
            }
            break;
        case json::kind::string:
            write_string(view(value.get_string()), out);
            break;
        case json::kind::array:
            write_array(value.get_array(), out);
            break;
        case json::kind::object:
            write_object(value.get_object(), out);
            break;
    }
}

}  // namespace

std::string write_sorted_json(const boost::json::value& value) {
    std::string out;
    write_value(value, out);
    return out;
}

}  // namespace corvane
