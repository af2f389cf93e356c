#include <gtest/gtest.h>

#include <talyx/node/network/reject_code.hpp>

namespace talyx::node::network {
namespace {

struct Case {
    std::string_view text;
    RejectCode tx;
    RejectCode block;
};

TEST(RejectCode, MappingsOfRefusalTexts) {
    const Case cases[] = {
        {"validation error: duplicate input in transaction: txid ab index 0", RejectCode::duplicate,
         RejectCode::duplicate},
        {"validation error: output value 5 sat is below dust limit 546 sat", RejectCode::dust,
         RejectCode::invalid},
        {"fee too low while paying dust", RejectCode::insufficient_fee, RejectCode::invalid},
        {"validation error: fee too low: 0 sat/byte", RejectCode::insufficient_fee,
         RejectCode::invalid},
        {"Insufficient funds", RejectCode::insufficient_fee, RejectCode::invalid},
        {"NonStandard script", RejectCode::nonstandard, RejectCode::invalid},
        {"a non-standard output", RejectCode::nonstandard, RejectCode::invalid},
        {"state error: block not found: block already exists", RejectCode::invalid,
         RejectCode::duplicate},
        {"checkpoint violation: block at height 0 has hash ab, expected checkpoint cd",
         RejectCode::invalid, RejectCode::checkpoint},
        {"CHECKPOINT and duplicate", RejectCode::duplicate, RejectCode::checkpoint},
        {"fork error: orphan pool full", RejectCode::invalid, RejectCode::invalid},
        {"", RejectCode::invalid, RejectCode::invalid},
        // Lower-casing reaches beyond ASCII: KELVIN SIGN becomes "k".
        {"chec\xE2\x84\xAApoint", RejectCode::invalid, RejectCode::checkpoint},
        // LATIN CAPITAL LETTER I WITH DOT ABOVE lowers to "i" and a combining dot.
        {"\xC4\xB0nsufficient", RejectCode::invalid, RejectCode::invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tx_reject_code(c.text), c.tx) << c.text;
        EXPECT_EQ(block_reject_code(c.text), c.block) << c.text;
    }
}

}  // namespace
}  // namespace talyx::node::network
