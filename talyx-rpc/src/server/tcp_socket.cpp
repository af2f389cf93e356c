/*
 * Socket operations that set options through Asio or ask the kernel directly through the native
 * handle; errors from setting options and closing are ignored.
 */
#include "server/tcp_socket.hpp"

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace talyx::rpc {

void size_send_buffer(boost::asio::ip::tcp::socket& socket, int bytes) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::send_buffer_size(bytes), ignored);
}

void reset_connection(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    // Lingering for zero seconds is what turns the close into a reset, so it has to be set first.
    socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

bool peer_closed(boost::asio::ip::tcp::socket& socket) {
    char byte = 0;
    // Peeking leaves the byte for the real reader. Zero means end of stream; EAGAIN means open but
    // quiet.
    const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::optional<std::size_t> unsent_bytes(boost::asio::ip::tcp::socket& socket) {
    int unsent = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(unsent);
}

}  // namespace talyx::rpc
