#include "server/tcp_socket.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace talyx::rpc {

void size_send_buffer(boost::asio::ip::tcp::socket& socket, int bytes) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::send_buffer_size(bytes), ignored);
}

void reset_connection(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

std::optional<std::size_t> unsent_bytes(boost::asio::ip::tcp::socket& socket) {
    int unsent = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(unsent);
}

}  // namespace talyx::rpc
