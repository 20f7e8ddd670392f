#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_folder.hpp"

namespace test_support {

// A private installation of a program: a copy of it in its own folder, and a home and a temporary
// folder for the user who runs it, so every file it writes stays inside the test's folder.
class InstallTree {
public:
    explicit InstallTree(const std::filesystem::path& program, const std::string& app_folder = "app");

    [[nodiscard]] std::filesystem::path root() const { return root_.path(); }
    [[nodiscard]] std::filesystem::path app() const { return app_; }
    [[nodiscard]] std::filesystem::path binary() const { return binary_; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
    [[nodiscard]] std::filesystem::path temp() const { return root_ / "tmp"; }

    // HOME and TMPDIR point into the tree, the XDG folders are unset; `changes` come on top.
    [[nodiscard]] std::vector<std::string> environment(
        const std::map<std::string, std::optional<std::string>>& changes = {}) const;

    [[nodiscard]] ProgramRun run(const std::vector<std::string>& arguments, const std::string& input = "") const;

private:
    TempFolder root_;
    std::filesystem::path app_;
    std::filesystem::path binary_;
};

}  // namespace test_support
