#pragma once

#include <boost/json/value.hpp>
#include <string>

namespace tarnwell::policy {

// `value` as JSON text indented by two spaces per level, one member or element a line, ending in
// a newline: files in /etc are read and edited by administrators.
std::string indented_json(const boost::json::value& value);

}  // namespace tarnwell::policy
