#include "main/coredump_records.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <limits>

namespace tarnwell {
namespace {

namespace json = boost::json;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Member names are matched without regard to ASCII case: older tools wrote the column titles
// ("TIME", "PID") as they show them in the table.
const json::value* member(const json::object& object, std::string_view name) {
    for (const auto& item : object) {
        const std::string_view key = item.key();
        if (std::ranges::equal(key, name, {}, ascii_lower, ascii_lower)) {
            return &item.value();
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> unsigned_number(const json::value* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_uint64()) {
        return value->get_uint64();
    }
    if (value->is_int64() && value->get_int64() >= 0) {
        return static_cast<std::uint64_t>(value->get_int64());
    }
    return std::nullopt;
}

std::optional<CoredumpEntry> entry_from(const json::value& element) {
    const json::object* object = element.if_object();
    if (object == nullptr) {
        return std::nullopt;
    }
    const auto time = unsigned_number(member(*object, "time"));
    const auto pid = unsigned_number(member(*object, "pid"));
    const json::value* exe = member(*object, "exe");
    if (!time || !pid || *pid == 0 || *pid > std::numeric_limits<std::int64_t>::max() ||
        exe == nullptr || !exe->is_string() || exe->get_string().empty()) {
        return std::nullopt;
    }
    CoredumpEntry entry{.time_us = *time,
                        .pid = static_cast<std::int64_t>(*pid),
                        .signal = std::nullopt,
                        .executable = std::string(std::string_view(exe->get_string()))};
    // Signal numbers run from 1 to 64 on Linux; anything else is no signal we could name.
    if (const auto signal = unsigned_number(member(*object, "sig"));
        signal && *signal >= 1 && *signal <= 64) {
        entry.signal = static_cast<int>(*signal);
    }
    return entry;
}

// Colour codes (ESC [ … letter) are dropped: a user's SYSTEMD_COLORS setting must not hide a
// label or a value from us.
std::string without_colours(std::string_view line) {
    std::string plain;
    plain.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) {
                ++i;
            }
            continue;
        }
        plain += line[i];
    }
    return plain;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The labels stand right-aligned before column 16; the message's own lines are indented by 16
// spaces, so a line of the message never reads as a label.
struct Labelled {
    std::string_view label;
    std::string_view value;
};

std::optional<Labelled> labelled_line(std::string_view line) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || indent >= 16) {
        return std::nullopt;
    }
    const std::size_t colon = line.find(": ", indent);
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view label = line.substr(indent, colon - indent);
    const bool words = !label.empty() && std::ranges::all_of(label, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-';
    });
    if (!words) {
        return std::nullopt;
    }
    return Labelled{label, trimmed(line.substr(colon + 2))};
}

std::int64_t leading_pid(std::string_view value) {
    std::int64_t pid = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
    const bool whole = end == value.data() + value.size() || *end == ' ';
    return error == std::errc() && whole && pid > 0 ? pid : 0;
}

// "#0  0x00007f3b2c2a3e4c akis_sign (libakisp11.so + 0x23e4c)": the module is what the final
// parentheses hold before " + 0x"; older tools wrote "(libakisp11.so)" alone. "n/a" means the
// address lay in no known module.
std::string frame_module(std::string_view frame) {
    if (!frame.ends_with(')')) {
        return {};
    }
    std::size_t open = frame.size() - 1;
    int depth = 0;
    for (;; --open) {
        if (frame[open] == ')') {
            ++depth;
        } else if (frame[open] == '(' && --depth == 0) {
            break;
        }
        if (open == 0) {
            return {};
        }
    }
    std::string_view inside = frame.substr(open + 1, frame.size() - open - 2);
    if (const std::size_t offset = inside.rfind(" + 0x"); offset != std::string_view::npos) {
        inside = inside.substr(0, offset);
    }
    inside = trimmed(inside);
    return inside == "n/a" ? std::string() : std::string(inside);
}

// Reads one block's message for the innermost frame of its first stack trace.
class TraceReader {
  public:
    void line(std::string_view text, CoredumpInfo& info) {
        if (done_) {
            return;
        }
        if (!in_trace_) {
            in_trace_ = text.starts_with("Stack trace of thread ");
            return;
        }
        // Only the first frame of the first trace: the thread that received the signal.
        if (text.starts_with('#')) {
            info.module = frame_module(text);
        }
        done_ = true;
    }

  private:
    bool in_trace_ = false;
    bool done_ = false;
};

}  // namespace

std::vector<CoredumpEntry> parse_coredump_list(std::string_view text) {
    boost::system::error_code error;
    const json::value document = json::parse(json::string_view(text.data(), text.size()), error);
    std::vector<CoredumpEntry> entries;
    const json::array* elements = error ? nullptr : document.if_array();
    if (elements == nullptr) {
        return entries;
    }
    for (const json::value& element : *elements) {
        if (auto entry = entry_from(element)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

bool is_coredump_list(std::string_view text) {
    boost::system::error_code error;
    const json::value document = json::parse(json::string_view(text.data(), text.size()), error);
    return !error && document.is_array();
}

std::vector<CoredumpInfo> parse_coredump_info(std::string_view text) {
    std::vector<CoredumpInfo> blocks;
    TraceReader trace;
    bool in_message = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line = without_colours(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        if (const auto field = labelled_line(line)) {
            in_message = false;
            if (field->label == "PID") {
                blocks.push_back(
                    {.pid = leading_pid(field->value), .executable = {}, .module = {}});
                trace = TraceReader();
            } else if (blocks.empty()) {
                continue;
            } else if (field->label == "Executable") {
                blocks.back().executable = std::string(field->value);
            } else if (field->label == "Message") {
                in_message = true;
                trace.line(field->value, blocks.back());
            }
        } else if (in_message && !blocks.empty()) {
            trace.line(trimmed(line), blocks.back());
        }
    }
    std::erase_if(blocks, [](const CoredumpInfo& block) { return block.pid == 0; });
    return blocks;
}

}  // namespace tarnwell
