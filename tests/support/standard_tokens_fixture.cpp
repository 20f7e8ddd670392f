/*
 * Shares one set of SoftHSM tokens across a suite through the static `hsm_`, while each case
 * exports the configuration in SetUp and unsets it in TearDown.
 */
#include "standard_tokens_fixture.hpp"

#include <stdlib.h>

namespace test_support {

namespace fs = std::filesystem;

void StandardTokensFixture::SetUpTestSuite() {
    hsm_ = make_standard_tokens();
}

void StandardTokensFixture::TearDownTestSuite() {
    hsm_.reset();
}

void StandardTokensFixture::SetUp() {
    ModuleFixture::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    hsm_->export_to_this_process();
    fs::create_directories(lib_);
}

void StandardTokensFixture::TearDown() {
    ModuleFixture::TearDown();
    ::unsetenv("SOFTHSM2_CONF");
}

std::string StandardTokensFixture::add(const fs::path& module, const std::string& name) {
    // Copies under one name differ by the counter: "soft" gives soft1.so, then soft2.so. copy_file
    // throws on an existing target.
    const fs::path file = lib_ / (name + std::to_string(++copies_) + ".so");
    fs::copy_file(module, file);
    return file.string();
}

void StandardTokensFixture::empty_lib_folder() const {
    fs::remove_all(lib_);
    fs::create_directories(lib_);
}

}  // namespace test_support
