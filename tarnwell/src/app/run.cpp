#include "app/run.hpp"

#include "app/window_host.hpp"

#include <utility>

namespace tarnwell::app {

int run(bool start_hidden, const std::function<WindowLink()>& start_agent, LoopProxySlot& slot) {
    WindowHost host(start_hidden, slot);
    switch (host.start()) {
        case WindowHost::Start::Running:
            host.attach(start_agent());
            host.run_loop();
            return 0;
        case WindowHost::Start::GraphicsFailed:
            return 0;
        case WindowHost::Start::NoEventLoop:
            return 1;
    }
    return 1;
}

}  // namespace tarnwell::app
