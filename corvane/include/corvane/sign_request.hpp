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
    // The certificate the page named (Base64 DER or a PEM block): the reply then carries the uuid.
    std::optional<std::string> certificate;
    // The certificate the user chose in the window's dialog (Base64 DER), when the page named
    // none: the reply carries it as the slot's certificate. With neither, the slot's preferred
    // certificate signs.
    std::optional<std::string> chosen_certificate = std::nullopt;
    std::vector<std::uint8_t> hash;
    std::optional<std::string> origin;  // the page's Origin; none for a local program
    std::optional<std::string> uuid;    // echoed back when a certificate is named
    common::Secret pin;
    PinSource pin_source = PinSource::Page;
};

}  // namespace corvane
