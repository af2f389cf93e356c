#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <talyx/testing/async_support.hpp>

#include "server/connection_table.hpp"

namespace talyx::rpc {
namespace {

using std::chrono::milliseconds;

// A table whose time moves only when a test moves it.
struct ManualClockTable {
    explicit ManualClockTable(ConnectionLimits limits)
        : table(ConnectionTable::create(limits, [this] { return now; })) {}

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::shared_ptr<ConnectionTable> table;
};

boost::asio::ip::address address_of(char name) {
    return boost::asio::ip::make_address("10.0.0." + std::to_string(name));
}

enum class Did { read_head, received_body, handled, began_answer, took_answer, waited };

struct Step {
    char who;
    Did did;
    std::size_t bytes = 0;
    // Time passed before the step.
    milliseconds after{0};
};

bool apply(ConnectionSlot& slot, const Step& step) {
    switch (step.did) {
        case Did::read_head:
            return slot.reading();
        case Did::received_body:
            return slot.receiving_body(step.bytes);
        case Did::handled:
            return slot.handling();
        case Did::began_answer:
            return slot.sending(step.bytes);
        case Did::took_answer:
            return slot.took();
        case Did::waited:
            slot.waiting();
            return true;
    }
    return false;
}

// Three connections, a, b and c, fill the table and do the steps in turn; then a newcomer comes.
// The body rate that counts as steady is 16 KiB/s, judged over at most 4 s.
TEST(ConnectionReclaimOrder, ANewcomerTakesThePlaceOfTheLeastProgressed) {
    constexpr std::size_t kSecondOfBody = 16 * 1024;
    const struct {
        const char* name;
        std::vector<Step> steps;
        // '-' when no place may be taken.
        char reclaimed;
    } cases[] = {
        {"an answer being sent is no longer held like a request being handled",
         {{'a', Did::handled},
          {'b', Did::handled},
          {'c', Did::handled},
          {'b', Did::began_answer, 100}},
         'b'},
        {"a reader that took nothing goes before connections that made progress since",
         {{'a', Did::handled},
          {'a', Did::began_answer, 100},
          {'b', Did::read_head},
          {'c', Did::waited}},
         'a'},
        {"readers taking their answers keep their places over one that stalled",
         {{'a', Did::handled},
          {'a', Did::began_answer, 100},
          {'b', Did::handled},
          {'b', Did::began_answer, 100},
          {'c', Did::handled},
          {'c', Did::began_answer, 100},
          {'a', Did::took_answer},
          {'b', Did::took_answer}},
         'c'},
        {"a reader is judged by the last bytes it took, like a waiting connection",
         {{'a', Did::handled},
          {'a', Did::began_answer, 100},
          {'b', Did::waited},
          {'a', Did::took_answer},
          {'c', Did::read_head}},
         'b'},
        {"a steady body keeps its place ahead of heads that arrived later",
         {{'a', Did::received_body, 4 * kSecondOfBody},
          {'b', Did::read_head, 0, milliseconds(500)},
          {'c', Did::read_head}},
         'b'},
        {"a body trickled a byte at a time is judged by its last byte",
         {{'a', Did::received_body, 1},
          {'a', Did::received_body, 1, milliseconds(100)},
          {'a', Did::received_body, 1, milliseconds(100)},
          {'b', Did::read_head, 0, milliseconds(100)},
          {'c', Did::read_head}},
         'a'},
        {"a body that stops arriving is steady only for what its bytes bought",
         {{'a', Did::received_body, kSecondOfBody},
          {'b', Did::read_head},
          {'c', Did::read_head},
          {'c', Did::read_head, 0, milliseconds(1001)}},
         'a'},
        {"steady for a while: the first second of its bytes still counts",
         {{'a', Did::received_body, kSecondOfBody},
          {'b', Did::read_head},
          {'c', Did::read_head},
          {'c', Did::read_head, 0, milliseconds(999)}},
         'b'},
        {"a steady body is judged over the last seconds, not its whole life",
         {{'a', Did::received_body, 100 * kSecondOfBody},
          {'b', Did::read_head},
          {'c', Did::read_head, 0, milliseconds(4001)}},
         'a'},
        {"a steady body goes only when nothing else may",
         {{'a', Did::received_body, 4 * kSecondOfBody}, {'b', Did::handled}, {'c', Did::handled}},
         'a'},
        {"of steady bodies, the one whose rate runs out first goes",
         {{'a', Did::received_body, 4 * kSecondOfBody},
          {'b', Did::received_body, kSecondOfBody},
          {'c', Did::received_body, 2 * kSecondOfBody}},
         'b'},
        {"requests being handled keep their places",
         {{'a', Did::handled}, {'b', Did::handled}, {'c', Did::handled}},
         '-'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionLimits limits;
        limits.max_connections = 3;
        ManualClockTable table(limits);
        std::map<char, ConnectionSlot> slots;
        for (char who : {'a', 'b', 'c'}) {
            slots.emplace(who, table.table->admit(address_of(who)).value());
        }
        for (const auto& step : c.steps) {
            table.now += step.after;
            ASSERT_TRUE(apply(slots.at(step.who), step));
        }
        const bool admitted = table.table->admit(address_of('n')).has_value();
        EXPECT_EQ(admitted, c.reclaimed != '-');
        for (char who : {'a', 'b', 'c'}) {
            EXPECT_EQ(table.table->held_by(address_of(who)), who == c.reclaimed ? 0u : 1u) << who;
        }
    }
}

// Past the budget of answers held, the sender whose client has gone longest without taking any
// of its answer is closed, once that is half a second or more, and never a connection that holds no
// answer; a lone answer over the budget is still sent. A closed connection's answer counts until
// its task lets it go.
TEST(ConnectionReclaimOrder, AnswersPastTheBudgetCloseTheLeastProgressedReader) {
    ConnectionLimits limits;
    limits.max_answer_bytes_held = 100;
    ManualClockTable table(limits);
    auto admit = [&](char who) { return table.table->admit(address_of(who)).value(); };
    auto quiet = admit('q');
    std::optional<ConnectionSlot> a = admit('a');
    std::optional<ConnectionSlot> b = admit('b');
    auto c = admit('c');
    ASSERT_TRUE(a->handling() && a->sending(60));
    ASSERT_TRUE(b->handling() && b->sending(30));
    table.now += milliseconds(500);
    ASSERT_TRUE(a->took());
    EXPECT_EQ(table.table->answer_bytes_held(), 90u);
    ASSERT_TRUE(c.handling() && c.sending(30));
    EXPECT_FALSE(b->took());
    EXPECT_EQ(table.table->held_by(address_of('b')), 0u);
    EXPECT_EQ(table.table->answer_bytes_held(), 120u);
    b.reset();
    EXPECT_EQ(table.table->answer_bytes_held(), 90u);
    // A sent answer is let go.
    c.waiting();
    EXPECT_EQ(table.table->answer_bytes_held(), 60u);

    // a took bytes within the last half second: it keeps its answer, over the budget.
    table.now += milliseconds(499);
    auto d = admit('d');
    ASSERT_TRUE(d.handling() && d.sending(500));
    EXPECT_TRUE(a->took());
    EXPECT_EQ(table.table->answer_bytes_held(), 560u);
    table.now += milliseconds(500);
    ASSERT_TRUE(d.took());
    auto e = admit('e');
    ASSERT_TRUE(e.handling() && e.sending(10));
    EXPECT_FALSE(a->took());
    EXPECT_TRUE(d.took());
    a.reset();
    EXPECT_EQ(table.table->answer_bytes_held(), 510u);
    EXPECT_EQ(table.table->held_by(address_of('q')), 1u);
    EXPECT_EQ(table.table->held_by(address_of('c')), 1u);
    // A connection that ends gives its answer's bytes back.
    d = admit('f');
    EXPECT_EQ(table.table->answer_bytes_held(), 10u);
}

// Requests whose answers may be large are handled in turn, first come first served, each counting
// the largest answer its route has given against the budget from before its handler runs; one
// with a bounded answer is handled at once meanwhile. A waiter is reclaimed like a quiet
// connection, and a reader that has taken nothing for half a second gives way to the head.
TEST(ConnectionReclaimOrder, LargeAnswersAreHandledInTurn) {
    ConnectionLimits limits;
    limits.max_answer_bytes_held = 100;
    limits.max_connections = 4;
    ManualClockTable table(limits);
    auto admit = [&](char who) { return table.table->admit(address_of(who)).value(); };
    std::optional<ConnectionSlot> a = admit('a');
    auto b = admit('b');
    auto c = admit('c');
    auto small = admit('s');
    std::vector<char> started;
    std::mutex started_mutex;
    auto in_turn = [&](ConnectionSlot& slot, char who) -> boost::asio::awaitable<bool> {
        const bool handled = co_await slot.handling_in_turn("/r") != TurnTaken::reclaimed;
        std::lock_guard held(started_mutex);
        started.push_back(handled ? who : '-');
        co_return handled;
    };
    auto have_started = [&](std::vector<char> expected) {
        return [&, expected] {
            std::lock_guard held(started_mutex);
            return started == expected;
        };
    };
    talyx::testing::run_async([&]() -> boost::asio::awaitable<void> {
        // A route not yet seen counts half the budget.
        EXPECT_EQ(co_await a->handling_in_turn("/r"), TurnTaken::at_once);
        EXPECT_EQ(table.table->answer_bytes_held(), 50u);
        a->built(60);
        EXPECT_TRUE(a->sending(60));
        const auto executor = co_await boost::asio::this_coro::executor;
        auto b_turn = runtime::async::spawn(executor, in_turn(b, 'b'));
        co_await talyx::testing::wait_until([&] { return table.table->waiting_turns() == 1; });
        auto c_turn = runtime::async::spawn(executor, in_turn(c, 'c'));
        co_await talyx::testing::wait_until([&] { return table.table->waiting_turns() == 2; });
        EXPECT_TRUE(small.handling());
        // b waits behind a's answer, counted at 60 for b too; c behind b.
        a->waiting();
        co_await talyx::testing::wait_until(have_started({'b'}));
        EXPECT_EQ(table.table->answer_bytes_held(), 60u);
        b.built(30);
        co_await talyx::testing::wait_until(have_started({'b', 'c'}));
        EXPECT_EQ(table.table->answer_bytes_held(), 90u);
        (void)co_await b_turn.join();
        (void)co_await c_turn.join();

        // A waiter that has made no progress since gives its place to a newcomer.
        b.waiting();
        c.waiting();
        EXPECT_TRUE(a->handling() && a->sending(80));
        auto queued = runtime::async::spawn(executor, in_turn(b, 'b'));
        co_await talyx::testing::wait_until([&] { return table.table->waiting_turns() == 1; });
        EXPECT_TRUE(a->took() && c.reading() && small.reading());
        EXPECT_TRUE(table.table->admit(address_of('n')));
        co_await talyx::testing::wait_until(have_started({'b', 'c', '-'}));
        (void)co_await queued.join();

        // The head reclaims a reader only once it has taken nothing for half a second.
        auto head = runtime::async::spawn(executor, in_turn(c, 'c'));
        co_await talyx::testing::wait_until([&] { return table.table->waiting_turns() == 1; });
        table.now += milliseconds(499);
        EXPECT_TRUE(a->took());
        table.now += milliseconds(499);
        co_await talyx::testing::sleep_for(milliseconds(600));
        EXPECT_TRUE(a->took());
        table.now += milliseconds(500);
        co_await talyx::testing::wait_until([&] {
            return table.table->answer_bytes_held() == 80u &&
                   table.table->held_by(address_of('a')) == 0;
        });
        // Its answer counts until its connection lets it go.
        EXPECT_EQ(table.table->waiting_turns(), 1u);
        a.reset();
        co_await talyx::testing::wait_until(have_started({'b', 'c', '-', 'c'}));
        (void)co_await head.join();
    }());
}

// Clients that never read their large answer, arriving faster than one a second, each hold the
// turn only until they have taken nothing for half a second. So a steady reader that asks again
// after each download finds at most two of them ahead of it, download after download, instead of
// a queue that grows until its requests time out.
TEST(ConnectionReclaimOrder, NeverReadersArrivingOftenDoNotStarveASteadyReader) {
    constexpr std::size_t kAnswer = 60;
    constexpr char kReader = 'R';
    constexpr int kDownloads = 4;
    const milliseconds step{250};
    ConnectionLimits limits;
    limits.max_answer_bytes_held = 100;
    ManualClockTable table(limits);
    std::map<char, ConnectionSlot> slots;
    std::vector<char> started;
    std::size_t requests = 0;
    talyx::testing::run_async(
        [&]() -> boost::asio::awaitable<void> {
            const auto executor = co_await boost::asio::this_coro::executor;
            std::vector<runtime::async::TaskHandle<void>> turns;
            auto in_turn = [&](char who) -> boost::asio::awaitable<void> {
                if (co_await slots.at(who).handling_in_turn("/r") != TurnTaken::reclaimed) {
                    started.push_back(who);
                }
            };
            auto ask = [&](char who) -> boost::asio::awaitable<void> {
                ++requests;
                turns.push_back(runtime::async::spawn(executor, in_turn(who)));
                co_await talyx::testing::wait_until(
                    [&] { return table.table->waiting_turns() + started.size() == requests; });
            };
            slots.emplace(kReader, table.table->admit(address_of(kReader)).value());
            char next_never = 'a';
            auto arrive = [&]() -> boost::asio::awaitable<void> {
                const char who = next_never++;
                slots.emplace(who, table.table->admit(address_of(who)).value());
                co_await ask(who);
            };
            std::optional<char> holder;
            std::size_t handed = 0;
            auto sent_at = table.now;
            auto hand_over = [&]() -> boost::asio::awaitable<void> {
                co_await talyx::testing::wait_until([&] { return started.size() > handed; });
                holder = started[handed++];
                auto& slot = slots.at(*holder);
                slot.built(kAnswer);
                EXPECT_TRUE(slot.sending(kAnswer));
                sent_at = table.now;
            };
            // The first answer makes the route's size known: one at a time from then on.
            co_await arrive();
            co_await hand_over();
            co_await ask(kReader);
            int downloads = 0;
            int reads = 0;
            for (int t = 0; downloads < kDownloads || table.table->waiting_turns() > 0; ++t) {
                if (!holder) {
                    co_await hand_over();
                }
                table.now += step;
                if (downloads < kDownloads && t % 3 == 2) {
                    co_await arrive();
                }
                if (*holder == kReader) {
                    EXPECT_TRUE(slots.at(kReader).took());
                    if (++reads % 2 == 0) {
                        slots.at(kReader).waiting();
                        holder.reset();
                        if (++downloads < kDownloads) {
                            co_await ask(kReader);
                        }
                    }
                } else if (table.now - sent_at >= milliseconds(500)) {
                    co_await talyx::testing::wait_until(
                        [&] { return table.table->held_by(address_of(*holder)) == 0; });
                    // Its task ends and lets its answer go.
                    slots.erase(*std::exchange(holder, std::nullopt));
                }
            }
            for (auto& turn : turns) {
                (void)co_await turn.join();
            }
        }(),
        1, std::chrono::seconds(60));
    // The turns handed out between two of the reader's.
    std::size_t most_ahead = 0;
    std::size_t ahead = 0;
    for (char who : started) {
        if (who == kReader) {
            most_ahead = std::max(most_ahead, ahead);
            ahead = 0;
        } else {
            ++ahead;
        }
    }
    EXPECT_LE(most_ahead, 2u) << std::string(started.begin(), started.end());
    EXPECT_EQ(std::count(started.begin(), started.end(), kReader), kDownloads);
}

// Out of descriptors before the table is full, a place is freed as for a newcomer: the least
// progressed first, a steady body last, a request being handled never.
TEST(ConnectionReclaimOrder, MakingRoomForAnAcceptTakesTheLeastProgressed) {
    ConnectionLimits limits;
    ManualClockTable table(limits);
    auto admit = [&](char who) { return table.table->admit(address_of(who)).value(); };
    auto uploading = admit('u');
    auto handled = admit('h');
    auto waiting = admit('w');
    auto reading = admit('r');
    EXPECT_TRUE(uploading.receiving_body(64 * 1024));
    EXPECT_TRUE(handled.handling());
    waiting.waiting();
    EXPECT_TRUE(reading.reading());
    for (char expected : {'w', 'r', 'u'}) {
        SCOPED_TRACE(expected);
        EXPECT_TRUE(table.table->make_room());
        EXPECT_EQ(table.table->held_by(address_of(expected)), 0u);
    }
    EXPECT_FALSE(table.table->make_room());
    EXPECT_EQ(table.table->plain_connections(), 1u);
    EXPECT_TRUE(handled.handling());
}

}  // namespace
}  // namespace talyx::rpc
