#pragma once

#include <string>

// The start-at-logon administration runs of the command line. Each prints one line and returns the
// process's exit code.
namespace tarnwell {

// --disable-autostart and --uninstall: remove the registration and the marker; always 0.
int remove_autostart();

// --autostart=<value> with the value already in lower case: "on", "off", "status"; 2 for
// anything else, 1 when the change fails.
int set_autostart(const std::string& value);

}  // namespace tarnwell
