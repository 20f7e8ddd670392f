#pragma once

#include <string>

#include "corvane/card_records.hpp"

namespace tarnwell::app {

// How the PIN change dialog names a card: the owner (else the token label, else "Slot {slot_id}"),
// followed by " - {id_number}" when the identity number holds a digit.
std::string owner_label(const corvane::TokenSlotInfo& token);

}  // namespace tarnwell::app
