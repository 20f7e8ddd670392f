#pragma once

// The toolkit keeps copies of what is typed into a text field: its edit buffers and undo record
// while the field is active, and the characters of each frame in its input queue. Every text field
// of ours takes a PIN, so these copies are wiped as soon as no field is being edited.
namespace tarnwell::app {

// Wipes the edit state of a field that is no longer active and this frame's typed characters.
// Call once a frame after all widgets are drawn.
void forget_typed_text();

// Makes the toolkit wipe every block it frees (its buffers grow by reallocation). Call before the
// toolkit's context is created.
void wipe_toolkit_memory_when_freed();

}  // namespace tarnwell::app
