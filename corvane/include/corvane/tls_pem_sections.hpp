#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// PEM text read by hand (RFC 7468 framing) so that the section rules of the certificate and key
// files are ours; only the DER inside goes to OpenSSL.
namespace corvane {

struct PemSection {
    std::string label;              // "CERTIFICATE", "PRIVATE KEY", …
    std::vector<std::uint8_t> der;  // the decoded body
};

// Hands out the sections of a PEM text one at a time, in file order. Text outside sections is
// ignored. A malformed section is a syntax error, reported as a text; reading stops there.
class PemSectionReader {
  public:
    explicit PemSectionReader(std::string_view text) : rest_(text) {}

    // The next section, none at the end of the text, or the syntax error.
    std::expected<std::optional<PemSection>, std::string> next();

  private:
    std::string_view take_line();

    std::string_view rest_;
};

// Every section labelled CERTIFICATE, in file order.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> read_pem_certificates(
    std::string_view text);

// The first section labelled "RSA PRIVATE KEY", "PRIVATE KEY" or "EC PRIVATE KEY"; sections before
// it with other labels (encrypted keys among them) are skipped, nothing after it is read.
std::expected<std::optional<PemSection>, std::string> read_pem_private_key(std::string_view text);

}  // namespace corvane
