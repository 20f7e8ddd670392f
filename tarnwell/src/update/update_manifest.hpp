#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/texts/update_info.hpp"

namespace tarnwell::update {

// The update server's manifest: a JSON object with the members of UpdateInfo, or an array of its
// six values in member order. Strict, so that a broken or forged manifest never reaches the
// window: a member given twice (anywhere in the document), a member of the wrong JSON type, a
// missing "latest_version", "strategy" or installer "url" all fail. Unknown members are ignored
// and an unknown strategy decodes as Unknown, so a newer server does not break this program. The
// reason of a failure is Turkish and names the member by its path ("platforms.linux.url").
std::expected<app::UpdateInfo, std::string> decode_update_manifest(std::string_view body);

}  // namespace tarnwell::update
