#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "module_fixture.hpp"
#include "softhsm_token.hpp"

namespace test_support {

// The standard SoftHSM tokens, made once per suite and exported to this process, and a lib
// folder whose modules are discovered together.
class StandardTokensFixture : public ModuleFixture {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A private copy of `module` in the lib folder: every case loads its own instance.
    std::string add(const std::filesystem::path& module, const std::string& name);
    void empty_lib_folder() const;
    // Everything the lib folder holds, discovered together.
    [[nodiscard]] Providers discover() const { return ModuleFixture::discover(lib_); }

    static inline std::unique_ptr<SoftHsm> hsm_;
    std::filesystem::path lib_ = root_ / "lib";

  private:
    int copies_ = 0;
};

}  // namespace test_support
