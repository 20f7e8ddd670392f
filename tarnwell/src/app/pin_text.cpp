#include "app/pin_text.hpp"

#include <cstring>
#include <utility>

namespace tarnwell::app {

// A page is the smallest store SecretMemory hands out; a PIN rarely needs another.
PinText::PinText() : memory_(1) {}

PinText::PinText(std::string_view text) : memory_(text.size() + 1) {
    std::memcpy(memory_.data(), text.data(), text.size());
}

std::string_view PinText::view() const {
    if (memory_.data() == nullptr) {
        return {};  // moved from
    }
    return {memory_.data(), ::strnlen(memory_.data(), memory_.size())};
}

void PinText::grow(std::size_t size) {
    if (size <= memory_.size()) {
        return;
    }
    common::SecretMemory larger(size);
    std::memcpy(larger.data(), memory_.data(), memory_.size());
    memory_ = std::move(larger);  // the smaller store is wiped as it goes
}

int PinText::resize(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<PinText*>(data->UserData);
        text->grow(static_cast<std::size_t>(data->BufSize));
        data->Buf = text->buffer();
    }
    return 0;
}

}  // namespace tarnwell::app
