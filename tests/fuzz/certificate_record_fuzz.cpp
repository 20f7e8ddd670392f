// A certificate value as a card module hands it over: parsed strictly as DER, and the texts of
// its record (distinguished names, validity, key type). Every record must reach the parent intact.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/utf8.hpp"
#include "corvane/certificate_record.hpp"
#include "corvane/certificate_text.hpp"
#include "corvane/worker_protocol.hpp"
#include "corvane/x509_certificate.hpp"
#include "fuzz_check.hpp"

namespace {

bool is_key_type(const std::string& text) {
    return text == "RSA" || text == "EC" || (text.starts_with("UNKNOWN (") && text.ends_with(")"));
}

// The texts are built for every certificate, signing-capable or not.
void check_texts(const X509& certificate) {
    FUZZ_CHECK(common::is_valid_utf8(corvane::name_text(X509_get_subject_name(&certificate))));
    FUZZ_CHECK(common::is_valid_utf8(corvane::name_text(X509_get_issuer_name(&certificate))));
    FUZZ_CHECK(common::is_valid_utf8(corvane::validity_text(X509_get0_notBefore(&certificate))));
    FUZZ_CHECK(common::is_valid_utf8(corvane::validity_text(X509_get0_notAfter(&certificate))));
    FUZZ_CHECK(is_key_type(corvane::key_type_text(certificate)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> der(data, size);
    if (const corvane::X509Owner certificate = corvane::parse_certificate(der)) {
        check_texts(*certificate);
    }

    // The same bytes serve as the label, so odd labels are read too.
    auto record = corvane::signing_certificate_record("7", der, der);
    if (!record) {
        return 0;
    }
    FUZZ_CHECK(common::base64_decode(record->base64) ==
               std::vector<std::uint8_t>(der.begin(), der.end()));
    FUZZ_CHECK(is_key_type(record->key_type));
    // The worker sends the record as JSON text; it must be written and read back unchanged.
    corvane::OperationResult<std::vector<corvane::CertificateInfo>> listing;
    listing.data = std::vector{*record};
    const corvane::WorkerResponse response{corvane::WorkerResponse::Certificates{listing}};
    const auto line = corvane::serialize_response(response);
    FUZZ_CHECK(line.has_value());
    FUZZ_CHECK(corvane::parse_response(*line) == response);
    return 0;
}
