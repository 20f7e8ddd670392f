#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.hpp"

// One signing as it travels from the page (or the window's dialog) to the worker: every value the
// card, the journal and the user's notice need, kept together.
namespace corvane {

// Who typed the PIN: the page sent it, or the user typed it in the agent's own dialog.
enum class PinSource { Page, Window };

struct SignRequest {
    std::string slot_id;
    std::optional<std::string> certificate;  // Base64 DER or a PEM block; none: the slot's own
    std::vector<std::uint8_t> hash;
    std::optional<std::string> origin;  // the page's Origin; none for a local program
    std::optional<std::string> uuid;    // echoed back when a certificate is named
    common::Secret pin;
    PinSource pin_source = PinSource::Page;
};

}  // namespace corvane
