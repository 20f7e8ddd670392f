// The card worker's standard output as the parent reads it: lines through the line reader, vendor
// modules' stray output told apart from the response, and the response line decoded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/line_reader.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "corvane/worker_protocol.hpp"
#include "fuzz_check.hpp"
#include "fuzz_text.hpp"

namespace {

// The input as a file the reader can read: a memory file, rewound.
common::UniqueFd input_file(std::string_view bytes) {
    common::UniqueFd fd(::memfd_create("worker-output", MFD_CLOEXEC));
    FUZZ_CHECK(fd.valid());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    FUZZ_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);
    return fd;
}

// A response that decodes is written back by the worker's writer as one line saying the same.
void check_response(std::string_view text) {
    const auto response = corvane::parse_response(text);
    if (!response) {
        FUZZ_CHECK(!response.error().empty());
        FUZZ_CHECK(common::is_valid_utf8(response.error()));
        return;
    }
    const auto written = corvane::serialize_response(*response);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(written->find('\n') == std::string::npos);
    FUZZ_CHECK(corvane::parse_response(*written) == *response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output = fuzz::as_text(data, size);
    const common::UniqueFd fd = input_file(output);
    common::LineReader reader(fd.get());

    // The lines put together are the output, each ending with its line break but the last.
    std::string seen;
    for (;;) {
        auto line = reader.read_line();
        FUZZ_CHECK(line.has_value());
        if (!line->has_value()) {
            break;
        }
        const std::string& text = **line;
        FUZZ_CHECK(!text.empty());
        FUZZ_CHECK(text.find('\n') == text.size() - 1 || text.find('\n') == std::string::npos);
        seen += text;

        const corvane::OutputLine kind = corvane::classify_output_line(text);
        if (kind.kind == corvane::OutputLine::Kind::Response) {
            FUZZ_CHECK(kind.text.starts_with('{'));
            check_response(kind.text);
        }
    }
    FUZZ_CHECK(seen == output);
    return 0;
}
