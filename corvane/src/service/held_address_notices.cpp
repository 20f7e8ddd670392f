/*
 * Builds the Turkish texts for an address held by another program: one for a service that could
 * not start, one for a service that runs on a single address. Both pass the holder through
 * holder_words and set the result directly after "kullanıyor", so it brings its own leading space.
 */
#include "held_address_notices.hpp"

#include <fmt/format.h>

#include <optional>

namespace corvane::service {
namespace {

// " (kullanıcı: ali, program: nc, süreç: 4242)": whose socket holds an address, as far as known.
std::string holder_words(const std::optional<PortHolder>& holder) {
    // Nothing known adds nothing, and the sentence closes right after "kullanıyor".
    if (!holder) {
        return "";
    }
    // Without a user name the numeric uid stands in: uid 1000 alone gives " (kullanıcı numarası:
    // 1000)".
    std::string words = holder->user ? "kullanıcı: " + *holder->user
                                     : fmt::format("kullanıcı numarası: {}", holder->uid);
    if (holder->program) {
        words += ", program: " + *holder->program;
    }
    if (holder->pid) {
        words += fmt::format(", süreç: {}", *holder->pid);
    }
    return " (" + words + ")";
}

}  // namespace

std::string service_blocked_notice(const HeldAddress& held) {
    return fmt::format(
        "İmza servisi başlatılamadı: {} adresini başka bir program kullanıyor{}. "
        "O programı kapatıp Halden İmza Aracı'nı yeniden başlatın.",
        held.address, holder_words(held.holder));
}

std::string address_taken_notice(const HeldAddress& held, const std::string& serving) {
    return fmt::format(
        "{} adresini başka bir program kullanıyor{}. Halden İmza Aracı yalnızca "
        "{} adresinde çalışıyor; \"localhost\" adresini kullanan sayfalar o "
        "programa bağlanabilir. O program kapanmadan bu sayfalarda PIN girmeyin.",
        held.address, holder_words(held.holder), serving);
}

}  // namespace corvane::service
