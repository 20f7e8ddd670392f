#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Turkish explanation of a crash that the operating system recorded: what the signal means,
// and whose module the process was in when it came.
namespace tarnwell {

// "SIGSEGV" for 11; "sinyal 40" for a number without a name.
std::string signal_name(int signal);

// How the signal appears in the record: "SIGSEGV (11)", or "<yok>" without a signal.
std::string signal_text(std::optional<int> signal);

// The whole diagnosis: the signal's text, then a note when the module belongs to a card maker's
// PKCS#11 driver and another when it belongs to a security product. `module` is shown as written
// and matched without regard to ASCII case; empty or "<bilinmiyor>" matches nothing.
std::string os_crash_diagnosis(std::optional<int> signal, std::string_view module);

}  // namespace tarnwell
