#include "app/desktop_actions.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tarnwell::app {

void DesktopActions::end_program() {
    // Other threads (service, update check) still run: skip the static destructors they could
    // trip over, but keep what was printed.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace tarnwell::app
