#pragma once

#include <string>
#include <variant>
#include <vector>

namespace tarnwell {

// What one run of the executable does, decided by its arguments (the program name excluded).
namespace mode {
struct CardWorker {};                    // --pkcs11-worker anywhere
struct RemoveAutostart {};               // --disable-autostart or --uninstall
struct SetAutostart {                    // the first --autostart=<value>
    std::string value;                   // ASCII lower case
};
struct Agent {
    bool start_hidden = false;           // --minimized or --tray
};
}  // namespace mode

using Mode = std::variant<mode::CardWorker, mode::RemoveAutostart, mode::SetAutostart, mode::Agent>;

// Exact, case-sensitive matching; unknown arguments are ignored. When several mode options are
// present the worker wins, then removal, then the first --autostart=.
Mode parse_command_line(const std::vector<std::string>& arguments);

}  // namespace tarnwell
