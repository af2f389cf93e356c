// The operations that write several records, cut after each of their writes as by a crash: once
// the protocol is opened again, or its next writing operation has run, each operation is whole
// or absent, never half-written.

#include <functional>

#include <gtest/gtest.h>

#include "compute_fixture.hpp"

namespace talyx::ai {
namespace {

using testing::ComputeProtocolTest;

constexpr std::uint64_t kDelivered = 1'000'000;
constexpr std::uint64_t kInsideWindow = kDelivered + 100;
constexpr std::uint64_t kAfterWindow = kDelivered + 301;

// Every record one of the operations may write.
struct Records {
    std::optional<ComputeJob> job;
    std::optional<DisputeRecord> dispute;
    std::optional<WorkerRegistration> worker;
    std::optional<VerifierRegistration> verifier;
    std::vector<SettlementRecord> settlements;
    bool operator==(const Records&) const = default;
};

class CutWritesTest : public ComputeProtocolTest {
  public:
    // For the operations of the table.
    using ComputeProtocolTest::challenge;

  protected:
    ~CutWritesTest() override { store::testing::allow_writes(); }

    // Worker "w" and verifier "v" registered and a job delivered by "w", in a data folder of its
    // own; "v" has challenged it when asked.
    std::string prepare(const std::filesystem::path& folder, bool challenged) {
        folder_ = folder;
        std::filesystem::create_directories(folder_);
        protocol.reset();
        protocol = ComputeProtocol::open(folder_, wall.clock()).value();
        at(kDelivered);
        register_verifier("v");
        const ComputeJob delivered = completed_job(1000, 1001);
        if (challenged) {
            EXPECT_TRUE(protocol->file_challenge(challenge(delivered.job_id, "v")).has_value());
        }
        return delivered.job_id;
    }

    void reopen() {
        protocol.reset();
        protocol = ComputeProtocol::open(folder_, wall.clock()).value();
    }

    Records records(const std::string& job_id) {
        return {protocol->get_job(job_id).value(),
                protocol->get_dispute(ComputeProtocol::dispute_id(job_id, "v")).value(),
                protocol->get_worker("w").value(), protocol->get_verifier("v").value(),
                protocol->list_recent_settlements(10).value()};
    }

    std::filesystem::path folder_;
};

template <typename Result>
std::string failure_of(const Result& result) {
    return result ? "" : result.error().message();
}

// An operation on the prepared job; the error's text, or nothing when it succeeded.
using Operation = std::function<std::string(ComputeProtocol&, const std::string& job_id)>;

std::string resolving(ComputeProtocol& protocol, const std::string& job_id,
                      DisputeResolution resolution) {
    return failure_of(
        protocol.resolve_dispute(ComputeProtocol::dispute_id(job_id, "v"), resolution));
}

struct Cut {
    std::string name;
    bool challenged;
    std::uint64_t time;
    // The records it writes; its intent adds one insert before them and one removal after.
    std::size_t records;
    Operation run;
};

const Cut kCuts[] = {
    {"Challenge", false, kInsideWindow, 2,
     [](ComputeProtocol& protocol, const std::string& job_id) {
         return failure_of(protocol.file_challenge(CutWritesTest::challenge(job_id, "v")));
     }},
    {"Finalize", false, kAfterWindow, 3,
     [](ComputeProtocol& protocol, const std::string& job_id) {
         return failure_of(protocol.finalize_job(job_id));
     }},
    {"FraudConfirmed", true, kInsideWindow, 4,
     [](ComputeProtocol& protocol, const std::string& job_id) {
         return resolving(protocol, job_id, dispute_resolution::FraudConfirmed{1, 2, 3});
     }},
    {"FalseAccusation", true, kInsideWindow, 4,
     [](ComputeProtocol& protocol, const std::string& job_id) {
         return resolving(protocol, job_id, dispute_resolution::FalseAccusation{1, 2, 3});
     }},
    {"Inconclusive", true, kInsideWindow, 2,
     [](ComputeProtocol& protocol, const std::string& job_id) {
         return resolving(protocol, job_id, dispute_resolution::Inconclusive{3});
     }},
};

void PrintTo(const Cut& cut, std::ostream* out) {
    *out << cut.name;
}

class EachCut : public CutWritesTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(EachCut, LeavesTheOperationWholeOrAbsent) {
    const Cut& c = GetParam();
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
            // Nothing is left over to be written again over later changes.
            const auto worker = protocol->slash_worker("w", 1).value();
            const auto verifier = protocol->slash_verifier("v", 1).value();
            reopen();
            EXPECT_EQ(protocol->get_worker("w").value(), worker);
            EXPECT_EQ(protocol->get_verifier("v").value(), verifier);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WritingOperations, EachCut, ::testing::ValuesIn(kCuts),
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
