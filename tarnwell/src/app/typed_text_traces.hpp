#pragma once

// The toolkit keeps copies of what is typed into a text field: its edit buffers and undo record
// while the field is active, and the characters of each frame in its input queue. Every text field
// of ours takes a PIN, so these copies are wiped as soon as no field is being edited.
#include "app/pin_text.hpp"

namespace tarnwell::app {

// Wipes the edit state of a field that is no longer active and this frame's typed characters.
// Call once a frame after all widgets are drawn.
void forget_typed_text();

// Empties `pin` and ends an edit the toolkit may be making of it, so that what was typed there
// cannot come back into the field at the next key. Without a toolkit context only `pin` is wiped.
void clear_typed_pin(PinText& pin);

// Makes the toolkit wipe every block it frees (its buffers grow by reallocation). Call before the
// toolkit's context is created.
void wipe_toolkit_memory_when_freed();

}  // namespace tarnwell::app
