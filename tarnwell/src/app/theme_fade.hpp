#pragma once

namespace tarnwell::app {

// The background's cross-fade between the themes: moves linearly towards 1 (dark) or 0 (light)
// over half a second; a switch back during the fade turns round from where it is.
class ThemeFade {
  public:
    static constexpr float kSeconds = 0.5F;

    // Advances by `elapsed` seconds towards the target of `dark`; returns the new value.
    float advance(bool dark, float elapsed);
    [[nodiscard]] float value() const { return value_; }
    [[nodiscard]] bool moving(bool dark) const { return value_ != (dark ? 1.0F : 0.0F); }

  private:
    float value_ = 0.0F;
};

}  // namespace tarnwell::app
