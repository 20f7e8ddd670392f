// scripts/local-certificate as the package runs it (--no-trust): a machine name of any length gets
// a certificate, and a step that fails says why and leaves no key of the authority behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_program.hpp"
#include "softhsm_token.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(SOURCE_ROOT) / "scripts" / "local-certificate";

class LocalCertificateTest : public testing::Test {
  protected:
    // A stand-in for `name` in front of the real tools on PATH.
    void stand_in(const std::string& name, const std::string& script) {
        const fs::path file = tools_ / name;
        fs::create_directories(tools_);
        test_support::write_file(file, "#!/bin/sh\n" + script);
        fs::permissions(file, fs::perms::owner_all);
    }

    [[nodiscard]] test_support::ProgramRun issue() const {
        return test_support::run_program(
            kScript, {certs_.string(), "--no-trust"},
            test_support::environment_with(
                {{"PATH", tools_.string() + ":" + std::getenv("PATH")}, {"HOME", folder_.path().string()}}),
            "", std::chrono::seconds(60));
    }

    [[nodiscard]] std::string openssl(const std::vector<std::string>& arguments) const {
        return test_support::run_program(test_support::find_tool("openssl"), arguments,
                                         test_support::environment_with({}))
            .out;
    }

    test_support::TempFolder folder_;
    fs::path tools_ = folder_ / "tools";
    fs::path certs_ = folder_ / "certs";
};

TEST_F(LocalCertificateTest, AMachineWithALongNameGetsAWorkingCertificate) {
    // A fully qualified name as /etc/hostname holds on many office machines: with it the
    // authority's common name would pass the 64 characters a common name may have.
    stand_in("hostname", "echo pc-muhasebe-bolumu-01.halden-holding.example.local\n");
    const auto run = issue();
    ASSERT_EQ(run.status.code, 0) << run.err;

    EXPECT_NE(openssl({"x509", "-in", (certs_ / "ca.pem").string(), "-noout", "-subject"})
                  .find("(pc-muhasebe-bolumu-0, "),
              std::string::npos);
    EXPECT_EQ(openssl({"verify", "-purpose", "sslserver", "-CAfile", (certs_ / "ca.pem").string(),
                       (certs_ / "localhost.pem").string()}),
              (certs_ / "localhost.pem").string() + ": OK\n");
}

TEST_F(LocalCertificateTest, AFailedStepSaysWhyAndLeavesNoKeyBehind) {
    // The authority exists (its key too) when the server certificate is to be signed.
    stand_in("openssl", "case \"$*\" in *'x509 -req'*) echo 'imza adımı bozuk' >&2; exit 1;; esac\n"
                        "exec " + test_support::find_tool("openssl").string() + " \"$@\"\n");
    const auto run = issue();
    EXPECT_NE(run.status.code, 0);
    EXPECT_NE(run.err.find("imza adımı bozuk"), std::string::npos) << run.err;

    // Nothing half-made is left: no working folder, no key, no certificate.
    ASSERT_TRUE(fs::exists(certs_));
    EXPECT_TRUE(fs::is_empty(certs_)) << fs::directory_iterator(certs_)->path();
}

}  // namespace
