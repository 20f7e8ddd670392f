#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_folder.hpp"

namespace test_support {

// A private /etc for programs run as root: in a mount namespace of their own they see this
// machine's /etc through an overlay, so that what they change there lands in this object's
// folder and goes with it. The `hidden` folders of /etc start out empty (the machine's own
// browser policies must not decide a test), and a test sets up and reads back files there
// through at(). Folders a run shares stay the machine's own, for a program outside to read.
class PrivateEtc {
  public:
    explicit PrivateEtc(const std::vector<std::string>& hidden);

    // Where `inside` (a path under /etc) is kept for the runs: write it before, read it after.
    [[nodiscard]] std::filesystem::path at(const std::filesystem::path& inside) const;
    // Whether a run left `inside` as a file (a removed file of the machine's leaves a whiteout).
    [[nodiscard]] bool holds(const std::filesystem::path& inside) const;

    // Runs `program` with the private /etc, except the `shared` folders (under /etc) in it.
    [[nodiscard]] ProgramRun run(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::vector<std::filesystem::path>& shared = {}) const;

  private:
    TempFolder folder_;
};

}  // namespace test_support
