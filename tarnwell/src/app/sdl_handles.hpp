#pragma once

#include <SDL.h>

#include <memory>

namespace tarnwell::app {

// Owners of the SDL objects the window uses; each gives its object back to SDL exactly once.

struct SdlWindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
using SdlWindow = std::unique_ptr<SDL_Window, SdlWindowDeleter>;

struct SdlSurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SdlSurface = std::unique_ptr<SDL_Surface, SdlSurfaceDeleter>;

// SDL_GLContext is itself a pointer type.
struct SdlGlContextDeleter {
    void operator()(void* context) const { SDL_GL_DeleteContext(context); }
};
using SdlGlContext = std::unique_ptr<void, SdlGlContextDeleter>;

// SDL itself, initialised for the window: SDL_Quit when this goes.
class SdlSession {
  public:
    SdlSession() = default;
    ~SdlSession() {
        if (active_) {
            SDL_Quit();
        }
    }
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;

    // SDL_Init's result; the session ends SDL even after a failed start.
    int start(Uint32 subsystems) {
        active_ = true;
        return SDL_Init(subsystems);
    }

  private:
    bool active_ = false;
};

}  // namespace tarnwell::app
