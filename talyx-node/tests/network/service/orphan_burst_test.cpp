// A peer on another branch pushes more blocks than we can hold as orphans.

#include <gtest/gtest.h>

#include "network/service/orphan_bursts.hpp"
#include "service_fixture.hpp"

namespace talyx::node::network {
namespace {

using boost::asio::awaitable;
using testing::count_of;
using testing::DebugLog;
using testing::kept_chain;
using testing::kPayee;
using testing::run_async;
using testing::ServiceFixture;
using testing::UnseenChain;

// Our node holds 3 blocks of its own; the peer's branch from genesis is 40 blocks long. It pushes
// heights 4 to 40 first: 25 wait as orphans and 12 are refused. The blocks that link its branch
// follow, then the refused ones again.
TEST(OrphanBurst, RefusalsDuringOnePushAreLoggedOnceWithTheirCount) {
    ServiceFixture fixture;
    for (int i = 0; i < 3; ++i) {
        fixture.extend(Hash256{{8}});
    }
    const UnseenChain branch(kept_chain(40));
    DebugLog log;
    PeerId sender;
    run_async([&]() -> awaitable<void> {
        auto peer = co_await fixture.connect(1, 40);
        sender = peer.id;
        auto deliver = [&](std::size_t from, std::size_t to) -> awaitable<void> {
            for (std::size_t i = from; i < to; ++i) {
                EXPECT_TRUE(co_await fixture.send(message::Block{branch.blocks[i]}, peer));
            }
        };
        co_await deliver(3, 40);
        // The run of refusals is answered once.
        const auto told = co_await peer.take();
        EXPECT_EQ(
            std::ranges::count_if(
                told, [](const auto& m) { return std::holds_alternative<message::Reject>(m); }),
            1);
        co_await deliver(0, 3);
        co_await deliver(28, 40);
        co_await fixture.disconnect_all();
    }());
    EXPECT_EQ(fixture.tip(), branch.hashes.back());
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "WARN ORPHAN_REJECTED"), 1u) << text;
    EXPECT_EQ(count_of(text, "ORPHAN_REJECTED: peer=" + to_string(sender) + ", count=12,"), 1u);
    // Each refusal is still told in detail, below the warning.
    EXPECT_EQ(count_of(text, "DEBUG ORPHAN_REJECTED reason=peer_limit_exceeded"), 12u);
    EXPECT_EQ(count_of(text, " ERROR "), 0u) << text;
}

// A burst ends when its peer sends something else or leaves, or when it grew no further between
// two sweeps; the count restarts after it.
TEST(OrphanBurst, EndsOnAnotherOutcomeOrAfterAQuietSweep) {
    const PeerId a{1};
    const PeerId b{2};
    OrphanBursts bursts;
    EXPECT_EQ(bursts.end(a), std::nullopt);
    bursts.refused(a);
    bursts.refused(a);
    bursts.refused(b);
    EXPECT_EQ(bursts.end(a), 2u);
    EXPECT_EQ(bursts.end(a), std::nullopt);

    // b grew before the first sweep, so that sweep leaves it open; the next one ends it.
    EXPECT_TRUE(bursts.end_quiet().empty());
    bursts.refused(b);
    EXPECT_TRUE(bursts.end_quiet().empty());
    using Ended = std::vector<std::pair<PeerId, std::uint64_t>>;
    EXPECT_EQ(bursts.end_quiet(), (Ended{{b, 2}}));
    bursts.refused(b);
    EXPECT_EQ(bursts.end(b), 1u);
}

}  // namespace
}  // namespace talyx::node::network
