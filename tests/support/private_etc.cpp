/*
 * Runs programs under unshare with an overlay mounted on /etc in their own mount namespace. The
 * constructor prepares the writable upper layer, and at() and holds() look into that same layer
 * from outside. Successive runs of one object share it, so a later run sees what an earlier one
 * changed.
 */
#include "private_etc.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

PrivateEtc::PrivateEtc(const std::vector<std::string>& hidden) {
    fs::create_directories(folder_ / "upper");
    fs::create_directories(folder_ / "work");
    for (const auto& name : hidden) {
        std::error_code error;
        if (!fs::is_directory(fs::path("/etc") / name, error)) {
            continue;
        }
        // An opaque folder of the upper layer hides the lower one's content.
        const fs::path folder = folder_ / "upper" / name;
        fs::create_directories(folder);
        if (::setxattr(folder.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0) {
            throw std::runtime_error("cannot hide /etc/" + name + " (root needed)");
        }
    }
}

fs::path PrivateEtc::at(const fs::path& inside) const {
    // /etc/opt/x becomes upper/opt/x in the test folder.
    return folder_ / "upper" / inside.lexically_relative("/etc");
}

bool PrivateEtc::holds(const fs::path& inside) const {
    std::error_code error;
    // A whiteout is a character device, so it does not count as a file. Links are not followed,
    // since their targets would be looked up in the machine's own /etc.
    return fs::is_regular_file(fs::symlink_status(at(inside), error));
}

ProgramRun PrivateEtc::run(const fs::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::vector<fs::path>& shared) const {
    // The shared folders are reached through bind mounts made before the overlay covers them.
    std::vector<std::string> wrapped = {"--mount",
                                        "--propagation",
                                        "private",
                                        "/bin/sh",
                                        "-c",
                                        R"(work=$1
           shift
           i=0
           for folder in "$@"; do
             [ "$folder" = -- ] && break
             mkdir -p "$work/stash/$i" && mount --bind "$folder" "$work/stash/$i" || exit 97
             i=$((i + 1))
           done
           mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/upper,workdir=$work/work" /etc || exit 97
           i=0
           while [ "$1" != -- ]; do
             mount --bind "$work/stash/$i" "$1" || exit 97
             i=$((i + 1))
             shift
           done
           shift
           exec "$@")",
                                        "sh",
                                        folder_.path().string()};
    for (const auto& folder : shared) {
        wrapped.push_back(folder.string());
    }
    // Pushed even with nothing shared, because both loops of the script stop at it. With /etc/a
    // shared, the script gets the work folder, /etc/a, --, then the program: the first loop
    // stashes /etc/a, the second mounts it back and shifts it away, and exec takes the rest. A
    // failed mount exits with 97 before the program starts.
    wrapped.push_back("--");
    wrapped.push_back(program.string());
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return run_program("/usr/bin/unshare", wrapped, environment);
}

}  // namespace test_support
