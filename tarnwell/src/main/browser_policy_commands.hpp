#pragma once

// The administration runs that write and take out the system's browser policies, as root:
// --apply-browser-policies from the approved origins in `allowed_origins` beside the executable,
// --remove-browser-policies. Each file's outcome is one line, on standard output when it came out
// as intended, else on `error_fd`: the terminal's standard error (the log has taken over fd 2).
// Exit code 0 when every file came out as intended, 1 when nothing was done (not root, the
// approvals unreadable), 2 when some file failed (the others are done).
namespace tarnwell {

int apply_browser_policies(int error_fd);
int remove_browser_policies(int error_fd);

}  // namespace tarnwell
