#include "app/typed_text_traces.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <malloc.h>

#include <cstdlib>

#include "common/secret_memory.hpp"

namespace tarnwell::app {
namespace {

template <class T>
void wipe_vector(ImVector<T>& vector) {
    common::wipe(vector.Data, static_cast<std::size_t>(vector.Capacity) * sizeof(T));
}

// Forgets the last edited field's copies; the next activation starts from the field's own text.
void wipe_field_state(ImGuiInputTextState& field) {
    wipe_vector(field.TextW);
    wipe_vector(field.TextA);
    wipe_vector(field.InitialTextA);
    common::wipe(&field.Stb, sizeof field.Stb);  // the undo record holds typed characters
    field.CurLenW = 0;
    field.CurLenA = 0;
    field.TextAIsValid = false;
    field.ID = 0;
}

void* allocate(std::size_t size, void*) { return std::malloc(size); }

void release(void* block, void*) {
    if (block != nullptr) {
        common::wipe(block, ::malloc_usable_size(block));
        std::free(block);
    }
}

}  // namespace

void forget_typed_text() {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    // Characters not taken this frame would be dropped when it ends anyway.
    wipe_vector(context.IO.InputQueueCharacters);
    ImGuiInputTextState& field = context.InputTextState;
    if (field.ID != 0 && field.ID != context.ActiveId) {
        wipe_field_state(field);
    }
}

void clear_typed_pin(PinText& pin) {
    pin.clear();
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) {
        return;
    }
    ImGuiInputTextState& field = context->InputTextState;
    if (field.ID != 0 && field.ID == context->ActiveId) {
        ImGui::ClearActiveID();
    }
    wipe_field_state(field);
}

void wipe_toolkit_memory_when_freed() { ImGui::SetAllocatorFunctions(&allocate, &release, nullptr); }

}  // namespace tarnwell::app
