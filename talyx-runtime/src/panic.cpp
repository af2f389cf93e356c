/*
 * Reports failures through one replaceable hook. panic runs the hook at the point of failure and
 * then throws a PanicUnwind; report_escaped takes an exception that got out, runs the hook only if
 * panic hasn't done so, and returns the texts. Once set_panic_hook has been called, std::terminate
 * takes the same path before it aborts. The hook lives in a slot guarded by a mutex.
 */
#include <cstdlib>
#include <iostream>
#include <mutex>

#include <fmt/format.h>

#include <talyx/runtime/panic.hpp>

namespace talyx::runtime {

namespace {

void default_hook(const PanicInfo& info) {
    std::cerr << fmt::format("panicked at {}: {}\n", location_text(info.location),
                             info.message.value_or(std::string(kNonTextPanicPayload)));
}

struct HookSlot {
    std::mutex mutex;
    PanicHook hook = default_hook;
};

HookSlot& hook_slot() {
    static HookSlot slot;
    return slot;
}

// A copy, so that the hook runs without the slot's lock.
void run_hook(const PanicInfo& info) {
    // With the lock released before the call, a hook may itself call take_panic_hook or
    // set_panic_hook without deadlock.
    PanicHook hook;
    {
        auto& slot = hook_slot();
        std::lock_guard held(slot.mutex);
        hook = slot.hook;
    }
    hook(info);
}

struct Escaped {
    PanicInfo info;
    // Raised by panic(), so the hook has seen it.
    bool reported = false;
};

// Rethrowing is the way to learn the type behind an exception_ptr. An exception of a foreign type
// yields no message and no location, which later show as kNonTextPanicPayload and "<unknown>".
Escaped inspect(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const PanicUnwind& unwind) {
        return Escaped{PanicInfo{unwind.message(), unwind.location()}, true};
    } catch (const std::exception& error) {
        return Escaped{PanicInfo{error.what(), std::nullopt}};
    } catch (...) {
        return Escaped{};
    }
}

// An uncaught PanicUnwind isn't reported a second time here, since report_escaped skips the hook
// for it. The abort must stay last because a terminate handler may not return.
[[noreturn]] void terminate_through_hook() {
    if (auto failure = std::current_exception()) {
        (void)report_escaped(std::move(failure));
    } else {
        run_hook(PanicInfo{"terminate called without an active exception", std::nullopt});
    }
    std::abort();
}

}  // namespace

std::string location_text(const std::optional<std::source_location>& location) {
    if (!location) {
        return "<unknown>";
    }
    return fmt::format("{}:{}:{}", location->file_name(), location->line(), location->column());
}

// Hands the current hook to the caller and puts the default back in one step under the lock, so
// the slot is never left empty.
PanicHook take_panic_hook() {
    auto& slot = hook_slot();
    std::lock_guard held(slot.mutex);
    return std::exchange(slot.hook, default_hook);
}

// The terminate handler is installed once, on the first call; later calls change only the hook it
// will run.
void set_panic_hook(PanicHook hook) {
    static std::once_flag terminate_installed;
    std::call_once(terminate_installed, [] { std::set_terminate(terminate_through_hook); });
    auto& slot = hook_slot();
    std::lock_guard held(slot.mutex);
    slot.hook = std::move(hook);
}

// The hook runs before the throw, while the stack of the failing code is still intact.
void panic(std::string message, std::source_location location) {
    PanicUnwind unwind(std::move(message), location);
    run_hook(PanicInfo{unwind.message(), unwind.location()});
    throw unwind;
}

PanicReport report_escaped(std::exception_ptr failure) {
    auto escaped = inspect(std::move(failure));
    if (!escaped.reported) {
        run_hook(escaped.info);
    }
    return PanicReport{escaped.info.message.value_or(std::string(kNonTextPanicPayload)),
                       location_text(escaped.info.location)};
}

}  // namespace talyx::runtime
