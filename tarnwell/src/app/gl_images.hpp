#pragma once

#include <memory>

#include "app/ui_resources.hpp"

namespace tarnwell::app {

// Embedded pictures as OpenGL textures, made on first use in the current context and kept.
std::unique_ptr<ImageStore> make_gl_image_store();

}  // namespace tarnwell::app
