/*
 * Gives each test a protocol on its own temporary directory and the helpers to drive it. Static
 * helpers build valid requests that a test can then alter, while others submit, register or read
 * through the open protocol. The raw writers go around it: they close the protocol, write to the
 * store directly and open it again.
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/ai/compute.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "fake_wall_clock.hpp"
#include "store/store.hpp"

namespace talyx::ai::testing {

// 64 characters is the length the hash check accepts, and a to d are hex digits; kOtherResult
// differs from kResult so that a challenge can disagree with a delivery.
inline const std::string kModel(64, 'a');
inline const std::string kInput(64, 'b');
inline const std::string kResult(64, 'c');
inline const std::string kOtherResult(64, 'd');

// A protocol over a temporary data directory whose clock the test sets in whole seconds.
class ComputeProtocolTest : public ::testing::Test {
  protected:
    talyx::testing::TempDir dir;
    FakeWallClock wall;
    // Declared after dir and wall because open() uses both, and members are initialised in the
    // order of declaration.
    std::optional<ComputeProtocol> protocol = open();

    ComputeProtocolTest() { at(1'000'000); }

    std::optional<ComputeProtocol> open() {
        // value() throws when the opening fails, so the test stops there.
        return ComputeProtocol::open(dir.path(), wall.clock()).value();
    }

    void at(std::uint64_t unix_secs) {
        wall.set(std::chrono::seconds(static_cast<std::int64_t>(unix_secs)));
    }

    static SubmitComputeJobRequest job_request(std::string model = kModel,
                                               std::string requester = "req") {
        // By position at the end: fee 1000, deadline 3600 seconds from submission and a result
        // limit of 100 bytes.
        return {"inference", std::move(model), kInput, std::move(requester), 1000, 3600, 100};
    }

    ComputeJob submit(std::string model = kModel, std::string requester = "req",
                      std::uint64_t fee = 1000) {
        auto request = job_request(std::move(model), std::move(requester));
        request.fee_sat = fee;
        return protocol->submit_job(std::move(request)).value();
    }

    // A delivery whose commitment binds the job, the worker and the result.
    static SubmitResultRequest delivery(const ComputeJob& job, std::string worker,
                                        std::string result = kResult) {
        // Computed before worker and result are moved from in the next statement.
        std::string commitment = ComputeProtocol::job_commitment(job.job_id, worker, result);
        return {job.job_id, std::move(worker), std::move(result), 10, 5, std::move(commitment),
                "sig"};
    }

    void register_worker(std::string id, std::uint64_t stake = 1000) {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(protocol->register_worker({std::move(id), stake}).has_value());
    }

    void register_verifier(std::string id, std::uint64_t stake = 5000) {
        ASSERT_TRUE(protocol->register_verifier({std::move(id), stake}).has_value());
    }

    // A job submitted and delivered by worker "w" (registered here) at the current time.
    ComputeJob completed_job(std::uint64_t fee = 1000, std::uint64_t worker_stake = 1000) {
        // A worker id can be registered only once, so a test can call this once and must not
        // register "w" itself.
        register_worker("w", worker_stake);
        return protocol->submit_result(delivery(submit(kModel, "req", fee), "w")).value();
    }

    static FileChallengeRequest challenge(const std::string& job_id, std::string verifier,
                                          std::string result = kOtherResult) {
        std::string commitment = ComputeProtocol::job_commitment(job_id, verifier, result);
        return {job_id, std::move(verifier), std::move(result), std::move(commitment), "sig"};
    }

    std::optional<ComputeJob> job(std::string_view id) { return protocol->get_job(id).value(); }

    // Writes a value straight into a partition while the protocol is closed: records that no
    // operation produces, and values that do not decode.
    void put_raw(std::string_view folder, std::vector<std::string_view> partitions,
                 std::size_t index, std::string_view key, std::vector<std::uint8_t> value) {
        // The protocol lets go of the store before it is opened a second time; the inner scope
        // likewise drops raw before the protocol reopens.
        protocol.reset();
        {
            auto raw = store::Store::open(dir.path() / folder, partitions).value();
            ASSERT_TRUE(raw.partition(index).put(key, value).has_value());
        }
        protocol = open();
    }

    void put_raw_job(const ComputeJob& job) {
        // Index 0 selects jobs, and the job id is the key.
        put_raw("ai_protocol", {"jobs", "disputes"}, 0, job.job_id, encode_record(job));
    }
};

}  // namespace talyx::ai::testing
