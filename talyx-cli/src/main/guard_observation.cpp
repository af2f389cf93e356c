#include "main/guard_observation.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli {

boost::asio::awaitable<void> guard_observe_task(guard::SharedGuard guard, primitives::Block block,
                                                std::uint64_t height) {
    auto held = co_await guard->write();
    (void)held->observe_block(block, height);
}

std::shared_ptr<const node::network::GuardHook> guard_hook(guard::SharedGuard guard,
                                                           boost::asio::any_io_executor executor) {
    // The service, and the hook with it, may outlive the context's services, which a strand
    // would then touch when dropped; the context's plain executor does not. Each task gets a
    // strand of its own from spawn.
    auto& context = static_cast<boost::asio::io_context&>(
        boost::asio::query(executor, boost::asio::execution::context));
    return std::make_shared<const node::network::GuardHook>(
        [guard = std::move(guard), plain = context.get_executor()](const primitives::Block& block,
                                                                   std::uint32_t height) {
            runtime::async::spawn(plain, guard_observe_task(guard, block, height));
        });
}

boost::asio::awaitable<void> observe_mined_block(const guard::SharedGuard& guard,
                                                 const NodeHandle& node,
                                                 const primitives::Block& block,
                                                 std::uint64_t height) {
    {
        auto held = co_await guard->write();
        for (const auto& alert : held->observe_block(block, height)) {
            TALYX_WARN("talyx_node", "🛡 TalyxMind: [{}] {}", alert.code, alert.details);
        }
    }
    std::uint64_t pending = 0;
    {
        auto held = co_await node->read();
        pending = held->mempool().entries().size();
    }
    auto held = co_await guard->write();
    held->observe_mempool(pending);
}

}  // namespace talyx::cli
