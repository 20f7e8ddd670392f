#pragma once

#include <imgui.h>

#include <cstddef>
#include <string_view>

#include "common/secret.hpp"
#include "common/secret_memory.hpp"

// What is typed into a PIN field: the toolkit edits it in place, in SecretMemory, so the PIN is
// never in a plain string. It grows as the user types (no length limit), wiping what it outgrew.
namespace tarnwell::app {

class PinText {
  public:
    PinText();
    explicit PinText(std::string_view text);
    PinText(PinText&&) noexcept = default;
    PinText& operator=(PinText&&) noexcept = default;

    [[nodiscard]] std::string_view view() const;
    [[nodiscard]] bool empty() const { return view().empty(); }
    [[nodiscard]] common::Secret secret() const { return common::Secret(view()); }
    void clear() noexcept { memory_.wipe(); }

    // For ImGui::InputText: the text with its terminating zero, the room there is, and the
    // callback that grows the room (give it ImGuiInputTextFlags_CallbackResize and `this`).
    [[nodiscard]] char* buffer() const { return memory_.data(); }
    [[nodiscard]] std::size_t capacity() const { return memory_.size(); }
    static int resize(ImGuiInputTextCallbackData* data);

    friend bool operator==(const PinText& text, std::string_view other) { return text.view() == other; }

  private:
    void grow(std::size_t size);

    common::SecretMemory memory_;
};

}  // namespace tarnwell::app
