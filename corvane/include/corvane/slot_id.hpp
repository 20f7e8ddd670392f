#pragma once

#include <p11-kit/pkcs11.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/provider_discovery.hpp"

// How the records name a slot. A PKCS#11 slot id is only unique within its module, and two
// makers' modules both exposing slot 0 is common, so the slots of the second and later modules
// carry their module's tag: "{slot}@{tag}". The first module's slots keep the bare decimal id,
// which is all the records of a single module ever had. Pages and the window carry the text as it
// is.
namespace corvane {

// The first 16 hexadecimal digits (lower case) of the SHA-256 of the module's path: the same
// whatever order the modules load in, and it shows nothing of the path.
std::string module_tag(std::string_view module_path);

// How the slots of one provider are named, given its place among the loaded providers.
struct SlotNaming {
    std::string suffix;  // "" for the first provider, "@{tag}" for later ones

    [[nodiscard]] std::string id(CK_SLOT_ID slot) const;
};
SlotNaming slot_naming(std::span<const LoadedProvider> providers, std::size_t index);

// A slot id text taken apart: the slot's number and, for a later module's slot, its module tag.
struct SlotName {
    CK_SLOT_ID slot = 0;
    std::optional<std::string> module_tag;  // none: a slot of the first module
};

// The number is unsigned 64-bit decimal with at most one leading "+"; the tag, when there is an
// "@", 16 lower-case hexadecimal digits. The Turkish reason when the text is neither.
std::expected<SlotName, std::string> parse_slot_id(std::string_view text);

}  // namespace corvane
