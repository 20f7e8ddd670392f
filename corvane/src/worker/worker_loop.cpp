#include "corvane/worker_loop.hpp"

#include <fmt/format.h>

#include "common/line_reader.hpp"
#include "common/log.hpp"
#include "common/system_error_text.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"

namespace corvane {
namespace {

namespace log = common::log;

constexpr std::string_view kTarget = "corvane::worker";

// The line as the parent wrote it: one "\n" off, then one "\r", so CRLF lines work too.
std::string_view without_line_break(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// Only the operation name is logged: requests carry PINs.
WorkerResponse respond_to(std::string_view line, CardOperations& operations) {
    auto request = parse_request(line);
    if (!request) {
        log::warn(kTarget, fmt::format("[WORKER] İstek ayrıştırılamadı: {}", request.error()));
        return unparsable_request_response(request.error());
    }
    log::info(kTarget, fmt::format("[WORKER] İstek: {}", operation_name(*request)));
    return answer_request(*request, operations);
}

// A response that cannot be written is not retried: the parent has most likely gone, and the
// next read will tell.
void send(int output_fd, const WorkerResponse& response) {
    auto line = serialize_response(response);
    if (!line) {
        log::error(kTarget, fmt::format("[WORKER] Yanıt serileştirilemedi: {}", line.error()));
        return;
    }
    if (auto written = write_protocol_line(output_fd, *line); !written) {
        log::error(kTarget, "[WORKER] Yanıt yazılamadı; ana süreç kapanmış olabilir.",
                   {log::field("error", common::system_error_text(written.error()))});
    }
}

}  // namespace

WorkerExit run_worker_loop(int input_fd, int output_fd, CardOperations& operations) {
    common::LineReader reader(input_fd);
    for (;;) {
        // Requests may carry PINs: the line is a Secret, wiped once it has been answered.
        auto read = reader.read_secret_line();
        std::string failure;
        if (!read) {
            failure = common::system_error_text(read.error());
        } else if (*read && !common::is_valid_utf8((*read)->view())) {
            failure = "girdi geçerli UTF-8 değil";
        }
        if (!failure.empty()) {
            log::error(kTarget, fmt::format("[WORKER] stdin okunamadı, çıkılıyor: {}", failure));
            return WorkerExit::ReadFailed;
        }
        if (!*read) {
            log::info(kTarget, "[WORKER] stdin kapandı, worker çıkıyor.");
            return WorkerExit::InputClosed;
        }
        const std::string_view line = without_line_break((*read)->view());
        if (common::trim_white_space(line).empty()) {
            continue;
        }
        send(output_fd, respond_to(line, operations));
    }
}

}  // namespace corvane
