/*
 * Passes a mixed list of address texts to collect_peer_addresses with the log captured in a
 * string, then checks the returned addresses and the warnings. A value that does not parse costs a
 * warning and its own place in the result, not the whole call.
 */
#include "main/peer_addresses.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include <talyx/runtime/log.hpp>

namespace talyx::cli {
namespace {

TEST(CollectPeerAddresses, KeepsValidValuesInOrderAndWarnsAboutTheRest) {
    runtime::log::set_filter(runtime::log::Filter(runtime::log::Level::info));
    std::ostringstream log;
    runtime::log::write_to_stream(log, runtime::log::Colour::off);
    const std::vector<std::string> values{"10.0.0.1:9000", "10.0.0.2", "[::1]:9001",
                                          "localhost:9000", "[fe80::1%2]:9002"};
    auto addresses = collect_peer_addresses(values);
    // Logging to the local stream ends before its text is read and before the stream goes out of
    // scope.
    runtime::log::discard_output();

    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(node::network::to_string(addresses[0]), "10.0.0.1:9000");
    EXPECT_EQ(node::network::to_string(addresses[1]), "[::1]:9001");
    // The fifth value lands at index 2 because two were dropped, and its numeric zone "%2" becomes
    // the scope id.
    EXPECT_EQ(addresses[2].scope_id, 2u);
    const auto text = log.str();
    EXPECT_NE(text.find("Ignoring invalid --peer address '10.0.0.2': invalid socket address "
                        "syntax"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Ignoring invalid --peer address 'localhost:9000': invalid socket "
                        "address syntax"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("10.0.0.1:9000"), std::string::npos);
}

}  // namespace
}  // namespace talyx::cli
