#pragma once

#include <filesystem>
#include <optional>

#include "common/process.hpp"
#include "temp_folder.hpp"

namespace test_support {

// A card reader of its own and a card to put into it, from Debian's packages: a private pcscd
// with the virtual reader driver (vsmartcard-vpcd), in a mount and network namespace of its own so
// that neither its socket nor the driver's TCP ports meet the machine's pcscd, and the virtual
// card (vsmartcard-vpicc's vicc) that the reader sees inserted while it runs. PC/SC clients reach
// this pcscd with PCSCLITE_CSOCK_NAME=socket(); pcsc-lite reads that once in a process, so a
// process that asks PC/SC itself can use one such reader (each test runs in a process of its own).
// Needs root (see virtual_reader_possible); gone with this.
// Whether this process may make one: namespaces and mounts need root.
bool virtual_reader_possible();

class VirtualReader {
  public:
    VirtualReader();
    ~VirtualReader();
    VirtualReader(const VirtualReader&) = delete;
    VirtualReader& operator=(const VirtualReader&) = delete;

    [[nodiscard]] std::filesystem::path socket() const { return folder_ / "run" / "pcscd.comm"; }

    // The card goes in (or comes out); back once the reader has seen it.
    void insert_card();
    void remove_card();

    // The smart-card service goes (with the card) and comes back, on the same socket.
    void stop_service();
    void start_service();

  private:
    // Waits until the first reader holds a card, or holds none.
    void wait_for_card(bool present) const;

    TempFolder folder_;
    std::optional<common::ChildProcess> pcscd_;
    std::optional<common::ChildProcess> card_;
};

}  // namespace test_support
