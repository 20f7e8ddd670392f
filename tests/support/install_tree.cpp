#include "install_tree.hpp"

namespace test_support {

InstallTree::InstallTree(const std::filesystem::path& program, const std::string& app_folder)
    : app_(root_ / app_folder), binary_(app_ / program.filename()) {
    std::filesystem::create_directories(app_);
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(temp());
    std::filesystem::copy_file(program, binary_);
}

std::vector<std::string> InstallTree::environment(
    const std::map<std::string, std::optional<std::string>>& changes) const {
    std::map<std::string, std::optional<std::string>> all = {
        {"HOME", home().string()},
        {"TMPDIR", temp().string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        // No display unless a test gives one: the agent's window must not open on the desktop
        // of whoever runs the tests.
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        // Nor a session bus: its tray icon would land in the tester's panel.
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
    };
    for (const auto& [name, value] : changes) {
        all[name] = value;
    }
    return environment_with(all);
}

ProgramRun InstallTree::run(const std::vector<std::string>& arguments, const std::string& input) const {
    return run_program(binary_, arguments, environment(), input);
}

}  // namespace test_support
