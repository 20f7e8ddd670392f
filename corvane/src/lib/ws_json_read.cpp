#include <boost/json/parse_options.hpp>
#include <boost/json/parser.hpp>
#include <exception>

#include "common/secret_memory.hpp"
#include "corvane/wiped_json_storage.hpp"
#include "corvane/ws_json.hpp"

namespace corvane {

std::optional<boost::json::value> read_page_json(std::string_view text) {
    // Boost's defaults already refuse comments, trailing commas and invalid UTF-8, and report
    // anything after the value as extra data.
    boost::json::parse_options options;
    options.max_depth = kPageJsonMaxDepth;
    try {
        // A frame may carry a PIN: the parser's scratch and the value are wiped when dropped.
        boost::json::parser parser(wiped_json_storage(), options);
        parser.reset(wiped_json_storage());
        boost::json::error_code ec;
        parser.write(text.data(), text.size(), ec);
        // The parser unescapes strings in a buffer on the stack.
        common::wipe_stack_below();
        if (ec) {
            return std::nullopt;
        }
        return parser.release();
    } catch (const std::exception&) {
        // Allocation or size limits: the frame cannot be read either.
        return std::nullopt;
    }
}

}  // namespace corvane
