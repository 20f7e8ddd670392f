#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvane/provider_discovery.hpp"
#include "temp_folder.hpp"

namespace test_support {

using Providers = std::vector<corvane::LoadedProvider>;

// In-process tests of PKCS#11 modules loaded by a real discovery of temporary folders. The mock
// module reads its scenario from the file MOCK_PKCS11_SCENARIO names and logs its calls to
// call_log(). Each test starts with pcscd running and ends with no scenario set.
class ModuleFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The providers loaded from `folder`; a test failure when none loads.
    static Providers discover(const std::filesystem::path& folder);

    // The mock's scenario `lines`, written to the test folder and made current.
    void scenario(const std::string& lines) const;
    // A fresh copy of the mock module with `lines`, discovered alone; the call log starts empty
    // after the discovery.
    Providers mock(const std::string& lines);

    [[nodiscard]] std::filesystem::path call_log() const { return root_ / "calls"; }
    [[nodiscard]] std::string calls() const;

    TempFolder root_;

  private:
    void write_scenario(const std::filesystem::path& file, const std::string& lines) const;

    int mocks_ = 0;
};

// Whether `wanted` occurs in `calls` in this order, other calls between them allowed.
bool called_in_order(const std::string& calls, const std::vector<std::string>& wanted);

}  // namespace test_support
