#include "pipeline/client_ip.hpp"

#include "pipeline/header_value.hpp"
#include "pipeline/loopback.hpp"

namespace talyx::rpc {

namespace {

std::optional<boost::asio::ip::address> address_in(std::string_view text) {
    constexpr std::string_view kBlank = " \t";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(text, error);
    // A zone names an interface of the proxy's machine, not a client; it would also let one
    // client appear under many keys.
    if (error || (parsed.is_v6() && parsed.to_v6().scope_id() != 0)) {
        return std::nullopt;
    }
    return parsed;
}

// A proxy that adds its own header line puts it after any the client sent.
const std::string* last_header(const HttpRequest& request, std::string_view name) {
    const std::string* last = nullptr;
    for (const auto& header : request.headers) {
        if (header.name == name) {
            last = &header.value;
        }
    }
    return last;
}

std::optional<boost::asio::ip::address> forwarded_client(const HttpRequest& request) {
    if (const auto* real = last_header(request, "x-real-ip");
        real != nullptr && visible_header_value(*real)) {
        if (auto named = address_in(*real)) {
            return named;
        }
    }
    const auto* forwarded = last_header(request, "x-forwarded-for");
    if (forwarded == nullptr || !visible_header_value(*forwarded)) {
        return std::nullopt;
    }
    // Each proxy appends the address it was reached from, so only the right-most entry was
    // written by the proxy on this machine; the entries before it are whatever the client sent.
    const std::string_view list = *forwarded;
    const auto comma = list.rfind(',');
    return address_in(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

}  // namespace

CountedClient client_ip(const HttpRequest& request) {
    const auto peer = request.peer.address();
    if (!is_loopback(peer)) {
        return {peer, ClientSource::socket};
    }
    if (auto named = forwarded_client(request)) {
        return {*named, ClientSource::forwarded};
    }
    return {peer, ClientSource::socket};
}

}  // namespace talyx::rpc
