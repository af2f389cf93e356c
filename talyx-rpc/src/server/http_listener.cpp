#include "server/http_listener.hpp"

#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/socket_connection.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>

#include "server/http_connection.hpp"

namespace talyx::rpc {

namespace {

using boost::asio::awaitable;
using boost::asio::ip::tcp;

constexpr std::chrono::milliseconds kAcceptBackoff{100};

// The connection tasks that are running, so that they can be counted and stopped together.
class OpenConnections {
  public:
    std::size_t size() const {
        std::lock_guard held(mutex_);
        return tasks_.size();
    }

    std::uint64_t reserve() {
        std::lock_guard held(mutex_);
        tasks_.emplace(next_, std::nullopt);
        return next_++;
    }

    // A task that has already ended has removed its entry: its handle is let go.
    void attach(std::uint64_t id, runtime::async::TaskHandle<void> task) {
        std::lock_guard held(mutex_);
        if (auto found = tasks_.find(id); found != tasks_.end()) {
            found->second.emplace(std::move(task));
        }
    }

    void remove(std::uint64_t id) {
        std::lock_guard held(mutex_);
        tasks_.erase(id);
    }

    void abort_all() {
        std::lock_guard held(mutex_);
        for (const auto& [id, task] : tasks_) {
            if (task) {
                task->abort();
            }
        }
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::optional<runtime::async::TaskHandle<void>>> tasks_;
    std::uint64_t next_ = 0;
};

awaitable<void> connection_task(tcp::socket socket, tcp::endpoint peer,
                                std::shared_ptr<const RequestPipeline> pipeline,
                                ConnectionLimits limits, std::shared_ptr<OpenConnections> open,
                                std::uint64_t id) {
    struct Leave {
        OpenConnections& open;
        std::uint64_t id;
        ~Leave() { open.remove(id); }
    } leave{*open, id};
    co_await serve_http_connection(std::move(socket), peer, std::move(pipeline), limits);
}

}  // namespace

tcp::endpoint socket_peer(const tcp::socket& socket) {
    boost::system::error_code error;
    auto peer = socket.remote_endpoint(error);
    return error ? tcp::endpoint{} : peer;
}

std::expected<tcp::acceptor, RpcError> listen_on(const boost::asio::any_io_executor& executor,
                                                 const node::network::SocketAddress& bind_address) {
    const auto address = node::network::to_endpoint(bind_address);
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    auto fail = [&] {
        return std::unexpected(
            RpcError(rpc_error::Listen{node::network::to_string(bind_address), error.message()}));
    };
    if (acceptor.open(address.protocol(), error); error) {
        return fail();
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (address.address().is_v6()) {
        // "[::]" is the one IPv6 address meant to take IPv4 clients too.
        acceptor.set_option(boost::asio::ip::v6_only(!address.address().is_unspecified()), error);
    }
    if (acceptor.bind(address, error); error) {
        return fail();
    }
    if (acceptor.listen(boost::asio::socket_base::max_listen_connections, error); error) {
        return fail();
    }
    return acceptor;
}

awaitable<std::expected<void, RpcError>> serve_http(tcp::acceptor acceptor,
                                                    std::shared_ptr<const RequestPipeline> pipeline,
                                                    ConnectionLimits limits, PeerOf peer_of) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto open = std::make_shared<OpenConnections>();
    struct StopConnections {
        OpenConnections& open;
        ~StopConnections() { open.abort_all(); }
    } stop{*open};
    while (true) {
        auto [error, socket] =
            co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error == boost::asio::error::operation_aborted) {
            // Being stopped is no failure.
            const auto state = co_await boost::asio::this_coro::cancellation_state;
            if (state.cancelled() != boost::asio::cancellation_type::none) {
                co_return std::expected<void, RpcError>{};
            }
            co_return std::unexpected(RpcError(rpc_error::Accept{error.message()}));
        }
        if (error) {
            // Out of descriptors or a connection reset before it was taken: the next may do.
            TALYX_WARN("talyx_rpc::server", "HTTP_ACCEPT_FAILED: error={}", error.message());
            co_await runtime::async::sleep_for(kAcceptBackoff);
            continue;
        }
        if (open->size() >= limits.max_connections) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        const auto peer = peer_of(socket);
        const auto id = open->reserve();
        open->attach(
            id, runtime::async::spawn(executor, connection_task(std::move(socket), peer, pipeline,
                                                                limits, open, id)));
    }
}

}  // namespace talyx::rpc
