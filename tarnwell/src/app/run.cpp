#include "app/run.hpp"

#include "app/window_host.hpp"

namespace tarnwell::app {

int run(bool start_hidden, LoopProxySlot& slot) {
    WindowHost host(start_hidden, slot);
    if (host.start()) {
        host.run_loop();
    }
    return 0;
}

}  // namespace tarnwell::app
