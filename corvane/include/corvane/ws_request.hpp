#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/secret.hpp"

// What a web page asks of the signing service, classified and with its hash decoded,
// ready for the connection handler to act on. No card work and no waiting happen here.
namespace corvane {

struct PageRequest {
    // {"get_certificates": …}: reply with the certificate list.
    struct ListCertificates {
        friend bool operator==(const ListCertificates&, const ListCertificates&) = default;
    };
    // Slot, PIN and hash all given: sign at once.
    struct DirectSign {
        std::string slot_id;
        common::Secret pin;
        std::vector<std::uint8_t> hash;
        std::optional<std::string> certificate;
        std::optional<std::string> uuid;  // only ever present together with `certificate`
        friend bool operator==(const DirectSign&, const DirectSign&) = default;
    };
    // Only the hash usable: send the waiting notice, then wait for the window's slot and PIN.
    struct WindowSign {
        std::vector<std::uint8_t> hash;
        friend bool operator==(const WindowSign&, const WindowSign&) = default;
    };
    // A signing request (either kind) whose hash does not decode: reply "Geçersiz hash formatı";
    // the window and the card are left alone.
    struct InvalidHash {
        friend bool operator==(const InvalidHash&, const InvalidHash&) = default;
    };
    // No usable "hash": reply "Eksik parametreler".
    struct MissingParameters {
        friend bool operator==(const MissingParameters&, const MissingParameters&) = default;
    };

    std::variant<ListCertificates, DirectSign, WindowSign, InvalidHash, MissingParameters> value;

    friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

// Classifies a readable frame's value in the protocol's order: a "get_certificates" member of
// any type wins; then "slot_id", "pin" and "hash" all strings; then "hash" a string; else missing
// parameters. A member of another type counts as absent, a value that is not an object has no
// members, and unknown members are ignored.
PageRequest classify_page_request(const boost::json::value& request);

// A text frame as a request. None when the frame is unreadable (read_page_json): no reply. The
// PIN is copied only into the request's Secret; the caller wipes the frame.
std::optional<PageRequest> read_page_request(std::string_view frame);

// The bytes of a "hash" text: white space trimmed at both ends (Unicode White_Space), then
// hexadecimal (even number of digits, either case), else padded standard Base64. None when both
// fail or when the bytes are empty.
std::optional<std::vector<std::uint8_t>> decode_page_hash(std::string_view text);

}  // namespace corvane
