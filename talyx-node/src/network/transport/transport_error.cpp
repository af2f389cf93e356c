/*
 * Turns transport failures into names and texts for display, and tells whether a failure means the
 * peer has gone.
 */
#include <fmt/format.h>

#include <talyx/node/network/transport_error.hpp>

namespace talyx::node::network {

std::string_view debug_variant_name(IoKind kind) {
    switch (kind) {
        case IoKind::timed_out:
            return "TimedOut";
        case IoKind::unexpected_eof:
            return "UnexpectedEof";
        case IoKind::write_zero:
            return "WriteZero";
        case IoKind::connection_reset:
            return "ConnectionReset";
        case IoKind::other:
            return "Other";
    }
    // Reached by a value that matches no case.
    return {};
}

// Besides ConnectionClosed, an Io error counts only for an end of file or a reset; timed_out,
// write_zero and other give false.
bool peer_left(const TransportError& error) {
    if (error.is<transport_error::ConnectionClosed>()) {
        return true;
    }
    const auto* io = error.get_if<transport_error::Io>();
    return io != nullptr &&
           (io->kind == IoKind::unexpected_eof || io->kind == IoKind::connection_reset);
}

std::string transport_error::MessageTooLarge::message() const {
    return fmt::format("message too large: {} bytes (max {})", size, max);
}

std::string transport_error::FrameTooSlow::message() const {
    return fmt::format("frame arrived too slowly: {} of {} bytes", received, announced);
}

}  // namespace talyx::node::network
