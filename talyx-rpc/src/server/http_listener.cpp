#include "server/http_listener.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/socket_connection.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/log.hpp>

#include "server/connection_table.hpp"
#include "server/http_connection.hpp"
#include "server/tcp_socket.hpp"

namespace talyx::rpc {

namespace {

using boost::asio::awaitable;
using boost::asio::ip::tcp;

constexpr std::chrono::milliseconds kAcceptBackoff{100};
// Long enough for a reclaimed connection's task to end and give its descriptor back.
constexpr std::chrono::milliseconds kReclaimGrace{2};

// Out of descriptors, every newcomer's accept fails once before a reclaimed connection makes room:
// the failures are logged when they begin and then at most once a minute, with how many there
// were since the last line.
class AcceptFailureLog {
  public:
    void failed(const boost::system::error_code& error) {
        ++unlogged_;
        const auto now = runtime::monotonic_now();
        if (logged_ && now - *logged_ < kInterval) {
            return;
        }
        TALYX_WARN("talyx_rpc::server", "HTTP_ACCEPT_FAILED: error={} failures={}", error.message(),
                   std::exchange(unlogged_, 0));
        logged_ = now;
    }

  private:
    static constexpr std::chrono::minutes kInterval{1};
    std::optional<runtime::MonotonicClock::time_point> logged_;
    std::uint64_t unlogged_ = 0;
};

bool out_of_descriptors(const boost::system::error_code& error) {
    return error == boost::system::errc::too_many_files_open ||
           error == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

tcp::endpoint socket_peer(const tcp::socket& socket) {
    boost::system::error_code error;
    auto peer = socket.remote_endpoint(error);
    return error ? tcp::endpoint{} : peer;
}

std::expected<tcp::acceptor, rpc_error::Listen> listen_on(
    const boost::asio::any_io_executor& executor,
    const node::network::SocketAddress& bind_address) {
    const auto address = node::network::to_endpoint(bind_address);
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    auto fail = [&] {
        return std::unexpected(
            rpc_error::Listen{node::network::to_string(bind_address), error.message()});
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
    auto table = ConnectionTable::create(limits);
    struct StopConnections {
        ConnectionTable& table;
        ~StopConnections() { table.abort_all(); }
    } stop{*table};
    AcceptFailureLog failures;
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
            failures.failed(error);
            // Out of descriptors before the table is full: the connection a newcomer would replace
            // gives its own up. Otherwise (nothing to reclaim, or a connection reset before it was
            // taken) the next accept may do.
            const bool reclaimed = out_of_descriptors(error) && table->make_room();
            co_await runtime::async::sleep_for(reclaimed ? kReclaimGrace : kAcceptBackoff);
            continue;
        }
        const auto peer = peer_of(socket);
        auto slot = table->admit(peer.address());
        if (!slot) {
            reset_connection(socket);
            continue;
        }
        size_send_buffer(socket, limits.send_buffer_bytes);
        const auto id = slot->id();
        table->attach(id, runtime::async::spawn(
                              executor, serve_http_connection(std::move(socket), peer, pipeline,
                                                              limits, std::move(*slot))));
    }
}

}  // namespace talyx::rpc
