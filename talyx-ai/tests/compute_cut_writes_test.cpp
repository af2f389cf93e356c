// The operations that write several records, cut after each of their writes as by a crash: once
// the protocol is opened again, or its next writing operation has run, each operation is whole
// or absent, never half-written.

#include <gtest/gtest.h>

#include "writing_operations.hpp"

namespace talyx::ai {
namespace {

using testing::kWritingOperations;
using testing::Records;
using testing::WritingOperation;

class CutWritesTest : public testing::WritingOperationsTest {
  protected:
    ~CutWritesTest() override { store::testing::allow_writes(); }
};

class EachCut : public CutWritesTest, public ::testing::WithParamInterface<WritingOperation> {};

TEST_P(EachCut, LeavesTheOperationWholeOrAbsent) {
    const WritingOperation& c = GetParam();
    std::string job_id = prepare(dir.path() / "uncut", c.challenged);
    const Records before = records(job_id);
    at(c.time);
    ASSERT_EQ(c.run(*protocol, job_id), "");
    const Records whole = records(job_id);
    ASSERT_NE(whole, before);

    const std::string refused = "storage error: IO error: write refused by the test";
    // Cut before the intent, at each record, and at the intent's removal.
    for (std::size_t cut = 0; cut <= c.records + 1; ++cut) {
        const Records& expected = cut == 0 ? before : whole;
        for (const bool by_reopening : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "cut after " << cut << " writes, completed by "
                         << (by_reopening ? "reopening" : "the next writing operation"));
            job_id = prepare(dir.path() / (std::to_string(cut) + (by_reopening ? "r" : "w")),
                             c.challenged);
            at(c.time);
            store::testing::refuse_writes_after(cut);
            // All its records were written when only the removal of the intent fails.
            EXPECT_EQ(c.run(*protocol, job_id), cut <= c.records ? refused : "");
            store::testing::allow_writes();
            if (by_reopening) {
                reopen();
            } else {
                register_worker("other");
            }
            EXPECT_EQ(records(job_id), expected);
            expect_nothing_left_over();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WritingOperations, EachCut, ::testing::ValuesIn(kWritingOperations),
                         [](const auto& info) { return info.param.name; });

TEST_F(CutWritesTest, AnIntentThatDoesNotDecodeStopsTheOpening) {
    protocol.reset();
    {
        const std::array<std::string_view, 2> partitions{"jobs", "disputes"};
        auto raw = store::Store::open(dir.path() / "ai_protocol", partitions).value();
        ASSERT_TRUE(raw.unnamed().put("intent", std::vector<std::uint8_t>{0x01, 0x09}).has_value());
    }
    auto opened = ComputeProtocol::open(dir.path(), wall.clock());
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message().starts_with("serialization error: "))
        << opened.error().message();
}

}  // namespace
}  // namespace talyx::ai
