#pragma once

#include <string>

// The start-at-logon administration runs of the command line (each prints one line and returns the
// process's exit code), and the agent's own first-run set-up.
namespace tarnwell {

// --disable-autostart and --uninstall: remove the registration and the marker; always 0.
int remove_autostart();

// --autostart=<value> with the value already in lower case: "on", "off", "status"; 2 for
// anything else, 1 when the change fails.
int set_autostart(const std::string& value);

// Each agent start: switches start at logon on the first time for this user (no marker yet;
// failures are silent and tried again next time), then prints the state line on standard error.
void autostart_first_run_and_report();

}  // namespace tarnwell
