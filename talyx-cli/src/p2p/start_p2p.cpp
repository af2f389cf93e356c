#include "p2p/start_p2p.hpp"

#include <set>
#include <vector>

#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>

#include "p2p/discovery_loop.hpp"
#include "p2p/listener_task.hpp"
#include "p2p/seed_connection.hpp"

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

std::vector<SocketAddress> bootstrap_list(P2pContext& context) {
    std::lock_guard lock(context.discovery->mutex);
    return context.discovery->discovery.seed_addresses();
}

}  // namespace

void start_p2p(const boost::asio::any_io_executor& executor, const ContextHandle& context,
               const ServiceHandle& service, Listener listener) {
    runtime::async::spawn(executor,
                          context->peer_manager.sweep_every(context->timings.sweep_interval));
    runtime::async::spawn(executor, accept_loop(std::move(listener), context, service));
    auto seeds = bootstrap_list(*context);
    TALYX_INFO("talyx_node::p2p", "DISCOVERY: connecting to {} seed nodes", seeds.size());
    // One task per address, however often it is listed and in whichever form: copies would
    // only dial the same peer again.
    std::set<SocketAddress> started;
    for (const auto& seed : seeds) {
        // Dialling our own listening endpoint would only connect us to ourselves.
        if (is_own_endpoint(seed, context->listen_addr) ||
            !started.insert(SocketAddress{unmapped(seed.ip), seed.port, 0, seed.scope_id}).second) {
            continue;
        }
        runtime::async::spawn(executor, seed_connection_task(seed, context, service));
    }
    runtime::async::spawn(executor, discovery_loop(context, service));
}

}  // namespace talyx::cli::p2p
