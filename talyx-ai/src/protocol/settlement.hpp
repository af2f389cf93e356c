#pragma once

// The amounts of a settlement, in basis points of 10,000 of the job's fee, the challenge deposit
// or the worker's stake, computed in double precision and truncated.

#include <cstdint>
#include <string>

#include <talyx/ai/records.hpp>

namespace talyx::ai::settlement {

inline constexpr std::uint64_t kDepositBps = 1000;
inline constexpr std::uint64_t kWorkerRewardBps = 8000;
inline constexpr std::uint64_t kProtocolFeeBps = 500;
inline constexpr std::uint64_t kVerifierRewardBps = 1500;
inline constexpr std::uint64_t kWorkerSlashBps = 2000;
inline constexpr std::uint64_t kVerifierSlashBps = 5000;
// An inconclusive dispute pays the worker as one of this score.
inline constexpr double kInconclusiveScore = 0.5;

// amount × bps / 10,000 as a float, truncated and held at the largest u64.
std::uint64_t basis_point_share(std::uint64_t amount, std::uint64_t bps);
// 1.1 above 0.9, 1.05 above 0.7, else 1.0.
double reputation_multiplier(double worker_score);

std::uint64_t challenge_deposit(std::uint64_t fee);
std::uint64_t worker_slash(std::uint64_t worker_stake);
std::uint64_t verifier_slash(std::uint64_t deposit);

SettlementRecord success(std::string job_id, std::uint64_t fee, double worker_score,
                         std::uint64_t now);
SettlementRecord false_accusation(std::string job_id, std::uint64_t fee, std::uint64_t deposit,
                                  double worker_score, std::uint64_t now);
SettlementRecord fraud(std::string job_id, std::uint64_t fee, std::uint64_t worker_stake,
                       std::uint64_t deposit, std::uint64_t now);

}  // namespace talyx::ai::settlement
