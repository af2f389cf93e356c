#pragma once

#include <cstddef>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/system/error_code.hpp>

namespace talyx::rpc {

// Reads from `Stream`, calling `on_arrival` with the count whenever bytes arrive: a reader of whole
// messages can then tell a client that trickles them from one that has stopped, or one that sends
// them steadily. Cancelling a read cancels the read beneath it.
template <class Stream, class OnArrival>
class ArrivalReportingStream {
  public:
    using executor_type = typename Stream::executor_type;

    ArrivalReportingStream(Stream& stream, OnArrival on_arrival)
        : stream_(stream), on_arrival_(std::move(on_arrival)) {}

    executor_type get_executor() { return stream_.get_executor(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            [this, buffers, started = false](auto& self, boost::system::error_code error = {},
                                             std::size_t read = 0) mutable {
                if (!started) {
                    started = true;
                    stream_.async_read_some(buffers, std::move(self));
                    return;
                }
                if (read > 0) {
                    on_arrival_(read);
                }
                self.complete(error, read);
            },
            token, stream_);
    }

  private:
    Stream& stream_;
    OnArrival on_arrival_;
};

}  // namespace talyx::rpc
