#pragma once

// The operations that write several records through the journal, each on a job prepared for it,
// and the records a cut one must leave whole or absent.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/ai/json.hpp>

#include "compute_fixture.hpp"

namespace talyx::ai::testing {

inline constexpr std::uint64_t kDelivered = 1'000'000;
inline constexpr std::uint64_t kInsideWindow = kDelivered + 100;
inline constexpr std::uint64_t kAfterWindow = kDelivered + 301;

// Every record one of the operations may write about a job.
struct Records {
    std::optional<ComputeJob> job;
    std::optional<DisputeRecord> dispute;
    std::optional<WorkerRegistration> worker;
    std::optional<VerifierRegistration> verifier;
    std::vector<SettlementRecord> settlements;
    bool operator==(const Records&) const = default;
};

// A failure shows the records rather than their bytes.
inline void PrintTo(const Records& records, std::ostream* out) {
    const auto json = [](const auto& record) { return record ? to_json(*record) : Json(); };
    Json settlements = Json::array();
    for (const auto& settlement : records.settlements) {
        settlements.push_back(to_json(settlement));
    }
    *out << dump(Json{{"job", json(records.job)},
                      {"dispute", json(records.dispute)},
                      {"worker", json(records.worker)},
                      {"verifier", json(records.verifier)},
                      {"settlements", std::move(settlements)}});
}

class WritingOperationsTest : public ComputeProtocolTest {
  public:
    // For the operations of the table.
    using ComputeProtocolTest::challenge;

  protected:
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

    Records records(const std::string& job_id, const std::string& worker = "w") {
        std::vector<SettlementRecord> settlements;
        for (auto& settlement : protocol->list_recent_settlements(10).value()) {
            if (settlement.job_id == job_id) {
                settlements.push_back(std::move(settlement));
            }
        }
        return {protocol->get_job(job_id).value(),
                protocol->get_dispute(ComputeProtocol::dispute_id(job_id, "v")).value(),
                protocol->get_worker(worker).value(), protocol->get_verifier("v").value(),
                std::move(settlements)};
    }

    // Nothing is left over from a cut operation to be written again over later changes.
    void expect_nothing_left_over() {
        const auto worker = protocol->slash_worker("w", 1).value();
        const auto verifier = protocol->slash_verifier("v", 1).value();
        reopen();
        EXPECT_EQ(protocol->get_worker("w").value(), worker);
        EXPECT_EQ(protocol->get_verifier("v").value(), verifier);
    }

    std::filesystem::path folder_;
};

template <typename Result>
std::string failure_of(const Result& result) {
    return result ? "" : result.error().message();
}

inline std::string resolving(ComputeProtocol& protocol, const std::string& job_id,
                             DisputeResolution resolution) {
    return failure_of(
        protocol.resolve_dispute(ComputeProtocol::dispute_id(job_id, "v"), resolution));
}

struct WritingOperation {
    std::string name;
    bool challenged;
    std::uint64_t time;
    // The records it writes; its intent adds one insert before them and one removal after.
    std::size_t records;
    // Runs it on the prepared job: the error's text, or nothing when it succeeded.
    std::function<std::string(ComputeProtocol&, const std::string& job_id)> run;
};

inline const WritingOperation kWritingOperations[] = {
    {"Challenge", false, kInsideWindow, 2,
     [](ComputeProtocol& protocol, const std::string& job_id) {
         return failure_of(protocol.file_challenge(WritingOperationsTest::challenge(job_id, "v")));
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

inline void PrintTo(const WritingOperation& operation, std::ostream* out) {
    *out << operation.name;
}

}  // namespace talyx::ai::testing
