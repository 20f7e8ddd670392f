#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install_tree.hpp"
#include "page_client.hpp"
#include "product_port.hpp"
#include "softhsm_token.hpp"
#include "tls_test_files.hpp"
#include "virtual_display.hpp"

namespace test_support {

// What a test of the whole program starts from: the product's port held for it, a private
// installation of `program` with its TLS files, one SoftHSM card with a qualified signing key
// (user PIN `user_pin`), and a display of its own. pcscd must be running.
class AgentWithCard {
  public:
    AgentWithCard(const std::filesystem::path& program, const std::string& token_label,
                  const std::string& user_pin);

    [[nodiscard]] const InstallTree& tree() const { return tree_; }
    [[nodiscard]] const SoftHsm& hsm() const { return hsm_; }
    [[nodiscard]] SoftHsm& hsm() { return hsm_; }
    [[nodiscard]] const SoftHsmToken& card() const { return *card_; }

    // The agent's environment: the display and the card's store, with `changes` besides.
    [[nodiscard]] std::vector<std::string> environment(
        std::map<std::string, std::optional<std::string>> changes = {}) const;

    // Sends a direct signing request for the SHA-256 of `document` with `pin`; the page's reply.
    std::string sign(PageClient& page, const std::string& document, const std::string& pin) const;

  private:
    ProductPortLock port_lock_;
    SoftHsm hsm_;
    SoftHsmToken* card_ = nullptr;
    Pki pki_;
    InstallTree tree_;
    VirtualDisplay display_;
};

}  // namespace test_support
