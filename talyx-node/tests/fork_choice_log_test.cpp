/*
 * Calls each fork choice logging function with fixed arguments and compares the console line it
 * produces with the full expected text. A table pairs each call with its target, level and body;
 * both tests walk that table and get their text from one helper, which captures the output under a
 * filter passed in for that row. The filter is state shared by the whole process, so the helper
 * puts the default one back before the next row runs.
 */
#include <functional>

#include <gtest/gtest.h>

#include <talyx/node/fork_choice_log.hpp>
#include <talyx/testing/log_capture.hpp>

namespace talyx::node {
namespace {

using primitives::Hash256;
using runtime::log::Filter;
using runtime::log::Level;
using talyx::testing::LogCapture;

// The leading bytes test the hex form: 0x0a must print as "0a", with its zero, and kC begins with
// a whole zero byte.
const Hash256 kA{{0x0a}};
const Hash256 kB{{0xbb, 0x01}};
const Hash256 kC{{0x00, 0x0c}};
const std::string kAHex = kA.to_hex();
const std::string kBHex = kB.to_hex();
const std::string kCHex = kC.to_hex();
// Above 2^64, printed whole.
const consensus::ChainWork kBigWork = (consensus::ChainWork{1} << 64) + 5;

struct Row {
    std::string target;
    // As printed, padded on the left to five characters, which is why INFO and WARN carry a space.
    std::string level;
    std::function<void()> emit;
    std::string body;
};

std::vector<Row> rows() {
    using namespace fork_choice_log;
    return {
        {"peer", "DEBUG", [] { log_peer_block_received("fork", kA, 7, kB); },
         "PEER_BLOCK_RECEIVED peer=\"fork\" hash=" + kAHex + " height=7 prev_hash=" + kBHex},
        {"block_accepted", " INFO", [] { log_block_accepted(kA, 7, kBigWork, "fork"); },
         "BLOCK_ACCEPTED hash=" + kAHex +
             " height=7 chainwork=18446744073709551621 source=\"fork\""},
        {"fork_choice", " INFO",
         [] { log_fork_choice_candidate(kA, 7, 130, kB, 6, 65, "ACCEPT", "higher_chainwork"); },
         "FORK_CHOICE_CANDIDATE candidate_hash=" + kAHex +
             " candidate_height=7 candidate_chainwork=130 active_hash=" + kBHex +
             " active_height=6 active_chainwork=65 decision=\"ACCEPT\" "
             "reason=\"higher_chainwork\""},
        {"reorg", " WARN", [] { log_reorg_start(kA, kB, kC, 2, 3); },
         "REORG_START old_tip=" + kAHex + " new_tip=" + kBHex + " fork_ancestor=" + kCHex +
             " disconnect_count=2 connect_count=3"},
        {"reorg", "DEBUG", [] { log_reorg_disconnect(kA, 4); },
         "REORG_DISCONNECT hash=" + kAHex + " height=4"},
        {"reorg", "DEBUG", [] { log_reorg_connect(kB, 5); },
         "REORG_CONNECT hash=" + kBHex + " height=5"},
        {"reorg", " INFO", [] { log_reorg_done(kB, 9); },
         "REORG_DONE active_tip=" + kBHex + " active_height=9"},
        {"tip_update", " INFO", [] { log_tip_update(kA, 8, kB, 9, "reorg"); },
         "TIP_UPDATE old_hash=" + kAHex + " old_height=8 new_hash=" + kBHex +
             " new_height=9 reason=\"reorg\""},
    };
}

std::string emitted(const Row& row, Filter filter) {
    LogCapture log;
    // Set only once the capture exists, so that the event has somewhere to go when it is emitted.
    runtime::log::set_filter(std::move(filter));
    row.emit();
    runtime::log::set_filter(Filter());
    return log.text();
}

TEST(ForkChoiceLogTest, EachEventHasItsTargetLevelAndFields) {
    ASSERT_EQ(kAHex.substr(0, 4), "0a00");
    for (const Row& row : rows()) {
        // Everything is off but the row's own target, so an event logged under another target
        // gives an empty text and fails the search below.
        std::string only_target = emitted(row, Filter(Level::off).set(row.target, Level::trace));
        // A search, since the line has more in front of the level; the closing newline makes an
        // extra field at the end fail.
        EXPECT_NE(only_target.find(row.level + " " + row.body + "\n"), std::string::npos)
            << only_target << "\nexpected: " << row.body;
        // The reverse filter: all other targets are wide open, and still nothing may appear.
        EXPECT_EQ(emitted(row, Filter(Level::trace).set(row.target, Level::off)), "") << row.target;
    }
}

TEST(ForkChoiceLogTest, AtInfoTheDebugEventsAreSilent) {
    for (const Row& row : rows()) {
        bool debug = row.level == "DEBUG";
        EXPECT_EQ(emitted(row, Filter(Level::info)).empty(), debug) << row.body;
    }
}

}  // namespace
}  // namespace talyx::node
