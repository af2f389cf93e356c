/*
 * Drives a stream wrapper over a real loopback connection and watches the callback it makes when
 * bytes arrive. One thread plays both ends: the client writes with blocking calls, and the
 * server's reads advance only while the test runs the io_context. A request head is first read to
 * its end, then a second read is started and cancelled with no data on the way.
 */
#include "server/arrival_reporting_stream.hpp"

#include <optional>
#include <string_view>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <gtest/gtest.h>

#include <talyx/testing/guard_time.hpp>

namespace talyx::rpc {
namespace {

using boost::asio::ip::tcp;
namespace beast = boost::beast;

// A head read through the stream in three pieces reports each of them with its bytes; a
// cancelled read ends at once, as the connection's reclaiming relies on.
TEST(ArrivalReportingStream, ReportsEachArrivalAndPassesCancellationOn) {
    // Port 0 lets the system pick a free port, which the client then asks the acceptor for.
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    beast::tcp_stream server(acceptor.accept());
    int arrivals = 0;
    std::size_t arrived = 0;
    ArrivalReportingStream reporting(server, [&](std::size_t bytes) {
        ++arrivals;
        arrived += bytes;
    });
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    // Runs one handler at a time until the condition holds, and gives up when the guard time
    // passes or no work is left, so a missing callback fails the test instead of hanging it.
    auto run_until = [&io](const auto& done) {
        while (!done() && io.run_one_for(talyx::testing::kGuard) > 0) {
        }
    };

    beast::http::request_parser<beast::http::empty_body> head;
    beast::http::async_read_header(
        reporting, buffer, head,
        [&result](beast::error_code error, std::size_t) { result = error; });
    // Waiting for the report before writing the next piece keeps the pieces of 16, 9 and 2 bytes
    // from merging into one arrival.
    for (std::string_view piece : {"GET / HTTP/1.1\r\n", "Host: a\r\n", "\r\n"}) {
        const int before = arrivals;
        const std::size_t had = arrived;
        boost::asio::write(client, boost::asio::buffer(piece));
        run_until([&] { return arrivals > before; });
        EXPECT_EQ(arrived - had, piece.size());
    }
    run_until([&] { return result.has_value(); });
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_TRUE(head.is_header_done());
    EXPECT_EQ(arrivals, 3);

    // Cleared because the next wait would otherwise end at once on the old result.
    result.reset();
    // The first read left the context without work.
    io.restart();
    boost::asio::cancellation_signal cancel;
    beast::http::request_parser<beast::http::empty_body> next;
    beast::http::async_read_header(
        reporting, buffer, next,
        boost::asio::bind_cancellation_slot(
            cancel.slot(), [&result](beast::error_code error, std::size_t) { result = error; }));
    // Lets the read get under way first: a signal emitted before an operation has installed its
    // handler in the slot is lost.
    io.poll();
    cancel.emit(boost::asio::cancellation_type::terminal);
    run_until([&] { return result.has_value(); });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, boost::asio::error::operation_aborted);
    EXPECT_EQ(arrivals, 3);
}

}  // namespace
}  // namespace talyx::rpc
