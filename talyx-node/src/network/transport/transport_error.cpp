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
        case IoKind::other:
            return "Other";
    }
    return {};
}

std::string transport_error::MessageTooLarge::message() const {
    return fmt::format("message too large: {} bytes (max {})", size, max);
}

}  // namespace talyx::node::network
