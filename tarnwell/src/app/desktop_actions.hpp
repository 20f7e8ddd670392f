#pragma once

#include <memory>
#include <optional>
#include <string>

// What the window asks of the desktop around it: open an address, fill the clipboard, end the
// program. Behind an interface so frame tests can record the requests instead of acting on them.
namespace tarnwell::app {

class DesktopActions {
  public:
    virtual ~DesktopActions() = default;

    // Hands `address` to the system's default handler (a web address opens in the browser).
    // The handler's error text when that failed, none when it succeeded.
    virtual std::optional<std::string> open_address(const std::string& address) = 0;

    virtual void copy_to_clipboard(const std::string& text) = 0;

    // Ends the process at once with exit code 0: no further frame and no clean-up of the
    // window's own, after the buffered output was written out.
    virtual void end_program();
};

// The product's actions through SDL (in the window library, the one that links SDL).
std::unique_ptr<DesktopActions> make_sdl_desktop_actions();

}  // namespace tarnwell::app
