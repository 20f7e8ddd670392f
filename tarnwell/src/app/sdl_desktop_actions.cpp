#include <SDL.h>

#include "app/desktop_actions.hpp"

namespace tarnwell::app {
namespace {

class SdlDesktopActions final : public DesktopActions {
  public:
    std::optional<std::string> open_address(const std::string& address) override {
        if (SDL_OpenURL(address.c_str()) != 0) {
            return std::string(SDL_GetError());
        }
        return std::nullopt;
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
