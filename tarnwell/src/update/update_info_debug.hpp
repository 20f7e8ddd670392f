#pragma once

#include <string>

#include "app/texts/update_info.hpp"

namespace tarnwell::update {

// The manifest as the update log line shows it: record and member names with their values, texts
// quoted and escaped, absent values as None, e.g.
// UpdateInfo { latest_version: "1.0.0", …, platforms: Some(UpdatePlatforms { windows: None, … }) }.
std::string update_info_debug(const app::UpdateInfo& info);

}  // namespace tarnwell::update
