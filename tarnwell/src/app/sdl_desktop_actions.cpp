#include <SDL.h>

#include "app/desktop_actions.hpp"
#include "app/xdg_open.hpp"

namespace tarnwell::app {
namespace {

class SdlDesktopActions final : public DesktopActions {
  public:
    std::optional<std::string> open_address(const std::string& address) override {
        return open_with_xdg_open(address);
    }

    void copy_to_clipboard(const std::string& text) override {
        // A clipboard that refuses the text leaves nothing to do: the user still sees the command.
        SDL_SetClipboardText(text.c_str());
    }
};

}  // namespace

std::unique_ptr<DesktopActions> make_sdl_desktop_actions() {
    return std::make_unique<SdlDesktopActions>();
}

}  // namespace tarnwell::app
