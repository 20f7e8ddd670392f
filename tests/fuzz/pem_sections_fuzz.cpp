// The service's TLS files as PEM text: the certificate chain's sections and the first private-key
// section. What is read must be what a PEM writer would have put there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"
#include "corvane/tls_pem_sections.hpp"
#include "fuzz_check.hpp"
#include "fuzz_text.hpp"

namespace {

// A section as OpenSSL writes it: Base64 in lines of 64.
std::string pem_section(std::string_view label, const std::vector<std::uint8_t>& der) {
    const std::string body = common::base64_encode(der);
    std::string text = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t i = 0; i < body.size(); i += 64) {
        text += body.substr(i, 64) + "\n";
    }
    return text + "-----END " + std::string(label) + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    if (const auto chain = corvane::read_pem_certificates(text)) {
        std::string written;
        for (const auto& der : *chain) {
            written += pem_section("CERTIFICATE", der);
        }
        FUZZ_CHECK(corvane::read_pem_certificates(written) == chain);
    } else {
        FUZZ_CHECK(!chain.error().empty());
    }

    const auto key = corvane::read_pem_private_key(text);
    if (!key) {
        FUZZ_CHECK(!key.error().empty());
        return 0;
    }
    if (*key) {
        const corvane::PemSection& section = **key;
        FUZZ_CHECK(section.label == "RSA PRIVATE KEY" || section.label == "PRIVATE KEY" ||
                   section.label == "EC PRIVATE KEY");
        const auto reread = corvane::read_pem_private_key(pem_section(section.label, section.der));
        FUZZ_CHECK(reread && *reread && (*reread)->label == section.label &&
                   (*reread)->der == section.der);
    }
    return 0;
}
