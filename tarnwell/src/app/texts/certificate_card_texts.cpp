#include "app/texts/certificate_card_texts.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "common/white_space.hpp"
#include "corvane/certificate_usage.hpp"

namespace tarnwell::app {
namespace {

constexpr std::size_t kOwnerFallbackLength = 40;  // characters, not bytes

// The views point into the text behind `name` and must not outlive it. There is at least one
// component: an empty name gives a single empty one.
std::vector<std::string_view> trimmed_components(std::string_view name) {
    std::vector<std::string_view> components;
    while (true) {
        const std::size_t comma = name.find(',');
        // Without a further comma the position is npos, and substr then takes the whole rest.
        components.push_back(common::trim_white_space(name.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return components;
        }
        name.remove_prefix(comma + 1);
    }
}

// The prefix must match exactly, including case. An empty "CN=" still counts as found and gives an
// empty value.
std::optional<std::string_view> first_common_name(std::string_view name) {
    for (std::string_view component : trimmed_components(name)) {
        if (component.starts_with("CN=")) {
            return component.substr(3);
        }
    }
    return std::nullopt;
}

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx. The letter ş is C5 9F,
// and 9F & C0 gives 80.
bool is_continuation_byte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Cuts after `count` code points so a Turkish letter is never split in half.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    // Only bytes that start a character raise `seen`. For "aşk" and a count of 2 the loop stops at
    // the k, so `end` is 3 and "aş" remains. A shorter text runs to its end and is kept whole.
    for (std::size_t seen = 0; end < text.size(); ++end) {
        if (!is_continuation_byte(text[end]) && seen++ == count) {
            break;
        }
    }
    return std::string(text.substr(0, end));
}

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char byte) { return !is_continuation_byte(byte); }));
}

}  // namespace

std::string certificate_owner_name(std::string_view subject) {
    std::optional<std::string_view> country;
    std::optional<std::string_view> serial_number;
    std::optional<std::string_view> common_name;
    std::optional<std::string_view> organisation;
    // The "=" belongs to each prefix, so "CN=" is not mistaken for "C=".
    for (std::string_view component : trimmed_components(subject)) {
        if (component.starts_with("C=")) {
            country = component.substr(2);
        } else if (component.starts_with("serialNumber=")) {
            serial_number = component.substr(13);
        } else if (component.starts_with("CN=")) {
            common_name = component.substr(3);
        } else if (component.starts_with("O=")) {
            organisation = component.substr(2);
        }
    }
    if (country && serial_number && common_name) {
        return std::string(*country) + " " + std::string(*serial_number) + "\n" +
               std::string(*common_name);
    }
    if (common_name) {
        return std::string(*common_name);
    }
    if (organisation) {
        return "(Kurum) " + std::string(*organisation);
    }
    // Measured in characters, so 40 two-byte letters pass uncut although they take 80 bytes.
    if (character_count(subject) <= kOwnerFallbackLength) {
        return std::string(subject);
    }
    return first_characters(subject, kOwnerFallbackLength) + "...";
}

std::string certificate_card_title(std::string_view subject) {
    return std::string(first_common_name(subject).value_or(subject));
}

std::string certificate_issuer_name(std::string_view issuer) {
    return std::string(first_common_name(issuer).value_or(issuer));
}

const corvane::TokenSlotInfo* certificate_token(const corvane::CertificateInfo& certificate,
                                                std::span<const corvane::TokenSlotInfo> tokens) {
    const auto token =
        std::ranges::find(tokens, certificate.slot_id, &corvane::TokenSlotInfo::slot_id);
    return token != tokens.end() ? &*token : nullptr;
}

std::string token_description(const corvane::CertificateInfo& certificate,
                              std::span<const corvane::TokenSlotInfo> tokens) {
    if (const corvane::TokenSlotInfo* token = certificate_token(certificate, tokens)) {
        const std::string_view label = common::trim_white_space(token->label);
        if (!label.empty()) {
            return std::string(label);
        }
        const std::string maker_and_model =
            std::string(common::trim_white_space(token->manufacturer)) + " " +
            std::string(common::trim_white_space(token->model));
        const std::string_view usable = common::trim_white_space(maker_and_model);
        if (!usable.empty()) {
            return std::string(usable);
        }
    }
    return "Slot " + certificate.slot_id;
}

std::string certificate_use_text(const corvane::CertificateInfo& certificate) {
    switch (corvane::certificate_use_of(certificate.base64)) {
        case corvane::CertificateUse::QualifiedSignature:
            return "Nitelikli imza";
        case corvane::CertificateUse::Authentication:
            return "Kimlik doğrulama";
        case corvane::CertificateUse::None:
            break;
    }
    return {};
}

std::string certificate_kind_text(const corvane::CertificateInfo& certificate) {
    std::string use = certificate_use_text(certificate);
    return use.empty() ? certificate.label : use;
}

std::string certificate_choice_label(const corvane::CertificateInfo& certificate,
                                     std::span<const corvane::TokenSlotInfo> tokens) {
    const std::string use = certificate_use_text(certificate);
    return certificate_card_title(certificate.subject) + (use.empty() ? "" : " - " + use) +
           " - " + token_description(certificate, tokens);
}

}  // namespace tarnwell::app
