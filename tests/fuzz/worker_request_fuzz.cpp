// One request line as the card worker reads it from its parent, and the hash digits of a signing
// request. Whatever the line holds, the worker must be able to send its answer back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/hex.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "corvane/worker_protocol.hpp"
#include "fuzz_check.hpp"
#include "fuzz_text.hpp"

namespace {

// The reason goes into the answer, which must be a valid protocol line that reads back.
void check_refusal(const std::string& reason) {
    FUZZ_CHECK(!reason.empty());
    FUZZ_CHECK(common::is_valid_utf8(reason));
    const corvane::WorkerResponse answer = corvane::unparsable_request_response(reason);
    const auto line = corvane::serialize_response(answer);
    FUZZ_CHECK(line.has_value());
    FUZZ_CHECK(line->find('\n') == std::string::npos);
    FUZZ_CHECK(corvane::parse_response(*line) == answer);
}

void check_hash_hex(std::string_view text) {
    const auto bytes = corvane::decode_hash_hex(text);
    if (!bytes) {
        FUZZ_CHECK(common::is_valid_utf8(bytes.error()));
        return;
    }
    FUZZ_CHECK(common::hex_encode(*bytes) == fuzz::ascii_lower(common::trim_white_space(text)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz::as_text(data, size);
    check_hash_hex(line);

    const auto request = corvane::parse_request(line);
    if (!request) {
        check_refusal(request.error());
        return 0;
    }
    FUZZ_CHECK(!corvane::operation_name(*request).empty());
    // The parent's writer says the same thing in one line.
    const auto written = corvane::serialize_request(*request);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(written->view().find('\n') == std::string::npos);
    FUZZ_CHECK(corvane::parse_request(written->view()) == *request);

    if (const auto* sign = std::get_if<corvane::WorkerRequest::Sign>(&request->value)) {
        check_hash_hex(sign->hash_hex);
    }
    return 0;
}
