#pragma once

#include <string>

namespace tarnwell::update {

// A status code with its standard reason phrase ("404 Not Found"), whatever phrase the server
// wrote (HTTP/2 has none); a code without a registered phrase stands alone ("599").
std::string http_status_text(long code);

}  // namespace tarnwell::update
