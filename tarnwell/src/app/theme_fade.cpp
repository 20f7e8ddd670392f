/*
 * Steps the fade by elapsed / kSeconds, so 0.1 seconds moves it 0.2, clamped to 0..1; negative
 * time counts as zero.
 */
#include "app/theme_fade.hpp"

#include <algorithm>

namespace tarnwell::app {

float ThemeFade::advance(bool dark, float elapsed) {
    const float step = std::max(0.0F, elapsed) / kSeconds;
    value_ = dark ? std::min(1.0F, value_ + step) : std::max(0.0F, value_ - step);
    return value_;
}

}  // namespace tarnwell::app
