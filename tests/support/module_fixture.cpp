/*
 * Writes scenario files for the mock PKCS#11 module, loads copies of it and reads back the calls
 * it logged. Both ways to set a scenario go through write_scenario, which puts the call_log line
 * first; mock() does so before discover(), so the loading already runs under that scenario.
 */
#include "module_fixture.hpp"

#include <stdlib.h>

#include <sstream>

#include "pcscd.hpp"

namespace test_support {

namespace fs = std::filesystem;

void ModuleFixture::SetUp() {
    ASSERT_TRUE(ensure_pcscd_running());
}

void ModuleFixture::TearDown() {
    ::unsetenv("MOCK_PKCS11_SCENARIO");
}

Providers ModuleFixture::discover(const fs::path& folder) {
    auto set = corvane::discover_providers({folder, "libpcsclite.so.1"});
    EXPECT_TRUE(set.providers) << "nothing loaded: " << testing::PrintToString(set.errors);
    return set.providers.value_or(Providers{});
}

void ModuleFixture::scenario(const std::string& lines) const {
    write_scenario(root_ / "scenario", lines);
}

Providers ModuleFixture::mock(const std::string& lines) {
    // The counter gives mock1, then mock2, so copy_file never meets an existing mock.so, which it
    // would refuse to overwrite.
    const fs::path folder = root_ / ("mock" + std::to_string(++mocks_));
    fs::create_directories(folder);
    fs::copy_file(MOCK_PKCS11_MODULE, folder / "mock.so");
    write_scenario(folder / "scenario", lines);
    Providers providers = discover(folder);
    fs::remove(call_log());
    return providers;
}

std::string ModuleFixture::calls() const {
    return read_file(call_log());
}

void ModuleFixture::write_scenario(const fs::path& file, const std::string& lines) const {
    write_file(file, "call_log=" + call_log().string() + "\n" + lines);
    ::setenv("MOCK_PKCS11_SCENARIO", file.c_str(), 1);
}

bool called_in_order(const std::string& calls, const std::vector<std::string>& wanted) {
    std::istringstream lines(calls);
    std::string line;
    std::size_t next = 0;
    while (next < wanted.size() && std::getline(lines, line)) {
        // For wanted {a, b} and the lines a, x, b, next goes 1, 1, 2. A name wanted twice needs
        // two lines; an empty list matches at once.
        next += line == wanted[next] ? 1 : 0;
    }
    return next == wanted.size();
}

}  // namespace test_support
