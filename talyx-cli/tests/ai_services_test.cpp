/*
 * Checks how a node opens its AI services from one data folder: the log lines they write, what
 * happens when a store cannot be opened, and one compute job taken from registration to
 * settlement. A service that fails to open is left as a null pointer with a warning, so callers
 * must test each pointer before use. The last test passes its own clock in place of the default
 * one.
 */
#include "main/ai_services.hpp"

#include <atomic>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::cli {
namespace {

TEST(AiServices, OpensEachServiceWithItsLines) {
    testing::TempDir dir;
    testing::LogCapture log(runtime::log::Level::info);
    const AiServices services = open_ai_services(dir.path());
    EXPECT_NE(services.model_registry, nullptr);
    EXPECT_NE(services.inference_registry, nullptr);
    EXPECT_NE(services.reputation_registry, nullptr);
    EXPECT_NE(services.compute_protocol, nullptr);
    const std::string text = log.text();
    const std::string lines[] = {
        "Initialising AI model registry...",
        "✓ AI model registry ready",
        "Initialising AI inference registry...",
        "✓ AI inference registry ready",
        "Initialising AI reputation registry...",
        "✓ AI reputation registry ready",
        "Initialising Proof of Useful Compute (PoUC) protocol...",
        "✓ PoUC compute protocol ready",
    };
    // Each search starts where the previous line was found, so the lines must appear in this order
    // and not merely somewhere in the log.
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
}

TEST(AiServices, AServiceThatCannotOpenIsAbsentAndTheOthersStillOpen) {
    testing::TempDir dir;
    // A plain file now sits at the path of the store, so opening it fails with a storage error
    // while the rest of the folder stays usable.
    std::ofstream(dir.path() / "ai_registry") << "not a store";
    // The compute protocol's third store.
    std::ofstream(dir.path() / "ai_verifiers") << "not a store";
    // Captures from warn upwards, so the "ready" lines of the two services that do open are kept
    // out, as the last check expects.
    testing::LogCapture log(runtime::log::Level::warn);
    const AiServices services = open_ai_services(dir.path());
    EXPECT_EQ(services.model_registry, nullptr);
    EXPECT_NE(services.inference_registry, nullptr);
    EXPECT_NE(services.reputation_registry, nullptr);
    EXPECT_EQ(services.compute_protocol, nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("AI model registry unavailable (storage error: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("); /ai/model/* endpoints disabled"), std::string::npos) << text;
    EXPECT_NE(text.find("PoUC compute protocol unavailable (storage error: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("); /ai/compute/* endpoints disabled"), std::string::npos) << text;
    EXPECT_EQ(text.find("ready"), std::string::npos) << text;
}

TEST(AiServices, AComputeJobReachesFinalizedThroughTheStartUpServices) {
    testing::TempDir dir;
    // Declared before the services because their clock lambda refers to it; locals are destroyed
    // in reverse order, so it outlives them.
    std::atomic<std::int64_t> now_secs{1'000'000};
    const AiServices services = open_ai_services(dir.path(), [&] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(now_secs.load()));
    });
    ASSERT_NE(services.compute_protocol, nullptr);
    ai::ComputeProtocol& protocol = *services.compute_protocol;

    ASSERT_TRUE(protocol.register_worker({"worker", 1000}).has_value());
    const ai::ComputeJob job = protocol
                                   .submit_job({"inference", std::string(64, 'a'),
                                                std::string(64, 'b'), "requester", 1000, 60, 10})
                                   .value();
    const std::string result(64, 'c');
    // The commitment is computed from the same job id, worker and result that are submitted beside
    // it.
    ASSERT_TRUE(
        protocol
            .submit_result({job.job_id, "worker", result, 10, 1,
                            ai::ComputeProtocol::job_commitment(job.job_id, "worker", result), ""})
            .has_value());
    // Moves the clock on without waiting. The job is then finalized at 1,000,000 + 301 =
    // 1,000,301, the time the status below must carry.
    now_secs += 301;
    const ai::SettlementRecord settled = protocol.finalize_job(job.job_id).value();
    EXPECT_EQ(settled.outcome, ai::SettlementOutcome::success);
    EXPECT_EQ(settled.worker_reward_sat, 880u);
    EXPECT_EQ(protocol.get_job(job.job_id).value()->status,
              ai::ComputeJobStatus(ai::compute_status::Finalized{result, 1'000'301}));
}

}  // namespace
}  // namespace talyx::cli
