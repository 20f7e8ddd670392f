#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "temp_folder.hpp"

namespace test_support {

// pcscd's client socket as pcsc-lite's client library finds it without PCSCLITE_CSOCK_NAME.
inline const std::filesystem::path kPcscdSocket = "/run/pcscd/pcscd.comm";

// Whether something accepts a connection on the UNIX socket `socket` now.
bool socket_answers(const std::filesystem::path& socket);

// Makes sure pcscd answers on `socket` and keeps answering: when nothing accepts a connection
// there, starts `pcscd --foreground` in the background (detached, so it outlives the test and
// serves the following ones, as the system's service would) and waits for the socket. A daemon
// started with --auto-exit is replaced, since it may quit between a test's check and its use.
// Needs root to start the daemon; the failure says why otherwise.
::testing::AssertionResult ensure_pcscd_running(const std::filesystem::path& socket = kPcscdSocket);

// The smart-card service "not running" for this process while it lives: PCSCLITE_CSOCK_NAME
// names a socket in a fresh folder that nothing listens on. Restores the previous value.
class MissingPcscdSocket {
  public:
    MissingPcscdSocket();
    ~MissingPcscdSocket();
    MissingPcscdSocket(const MissingPcscdSocket&) = delete;
    MissingPcscdSocket& operator=(const MissingPcscdSocket&) = delete;

    [[nodiscard]] std::filesystem::path socket() const { return folder_ / "pcscd.comm"; }

  private:
    TempFolder folder_;
    std::optional<std::string> previous_;
};

}  // namespace test_support
