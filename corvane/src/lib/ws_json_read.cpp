#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <exception>

#include "corvane/ws_json.hpp"

namespace corvane {

std::optional<boost::json::value> read_page_json(std::string_view text) {
    // Boost's defaults already refuse comments, trailing commas and invalid UTF-8, and report
    // anything after the value as extra data.
    boost::json::parse_options options;
    options.max_depth = kPageJsonMaxDepth;
    try {
        boost::json::error_code ec;
        boost::json::value value =
            boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
        if (ec) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        // Allocation or size limits: the frame cannot be read either.
        return std::nullopt;
    }
}

}  // namespace corvane
