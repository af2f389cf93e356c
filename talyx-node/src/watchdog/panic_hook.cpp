/*
 * Reports a panic to the log and to stderr, then passes it to the hook installed before.
 */
#include <iostream>
#include <string>

#include <talyx/node/watchdog.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::watchdog {

void panic_hook(const runtime::PanicInfo& info, const runtime::PanicHook& previous) {
    const std::string location = runtime::location_text(info.location);
    const std::string message = info.message.value_or(std::string(runtime::kNonTextPanicPayload));
    TALYX_ERROR("talyx_node::watchdog",
                "[PANIC] {} at {} — the process will terminate and systemd/Task Scheduler should "
                "restart it automatically.",
                message, location);
    std::cerr << fmt::format("[PANIC] {} at {}\n", message, location) << std::flush;
    // Runs last, so both reports are issued even if this hook does not return.
    previous(info);
}

void install_panic_hook() {
    // The earlier hook is taken before the new one is set, and the closure keeps it.
    runtime::set_panic_hook([previous = runtime::take_panic_hook()](
                                const runtime::PanicInfo& info) { panic_hook(info, previous); });
}

}  // namespace talyx::node::watchdog
