#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

// The pages the service answers: the Origin forms it accepts at all, and the lists of origins kept
// in files, one per line: the approvals in `allowed_origins` (one beside the executable from the
// administrator, one in the user's data folder written when the user approves a page) and the
// user's refusals in `refused_origins`.
namespace corvane {

// Whether a browser Origin header value may be served at all: "https://host[:port]", or
// "http://localhost[:port]" / "http://127.0.0.1[:port]". Scheme and host compared ASCII
// case-insensitively; host: a DNS name (letters, digits, '-', '.', no empty labels) or bracketed
// IPv6 or dotted IPv4; port 1..65535 decimal without sign; nothing after (no path, no trailing
// '/', no query, no userinfo '@', no white space). "null" and everything else: false.
bool origin_has_allowed_form(std::string_view origin);

// The comparison form of an origin: ASCII lower-case (browsers send the serialized form; files
// may be typed by hand).
std::string origin_key(std::string_view origin);

// The origins listed in a list file: one per line, surrounding white space trimmed, blank
// lines and lines starting with '#' skipped, lines that do not have the allowed form skipped; each
// as origin_key. A missing file is an empty list; an unreadable one is an error.
common::Result<std::vector<std::string>> read_origin_list(const std::filesystem::path& file);

// Adds `origin` (as origin_key) to the file unless it is listed already, keeping every existing
// line (comments included) as it was. The new content goes to a temporary file in the same folder
// (created exclusively, mode 0600), is flushed with fsync and renamed over the file; the folder is
// created (mode 0700) when missing. On failure the old file is untouched and no temporary file is
// left. An origin without the allowed form is refused.
common::Result<void> add_origin_to_list(const std::filesystem::path& file, std::string_view origin);

// Removes every line that lists `origin` (compared as origin_key), keeping all other lines as they
// were; written as add_origin_to_list writes. A missing file, or one that does not list it, is
// left as it is.
common::Result<void> remove_origin_from_list(const std::filesystem::path& file,
                                             std::string_view origin);

}  // namespace corvane
