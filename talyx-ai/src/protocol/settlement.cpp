/*
 * Turns a fee, a stake, a deposit and a reputation score into the amounts of a settlement, and
 * lists stored settlements by time. The three record builders change no stored data: the dispute
 * and finalizing operations call them and commit what they return. Each share goes through
 * basis_point_share, so a slash taken from a registration and the one written in its settlement
 * agree when both start from the same amount.
 */
#include "protocol/settlement.hpp"

#include <talyx/runtime/saturating.hpp>

#include "protocol/protocol_state.hpp"
#include "store/record_io.hpp"
#include "store/top_k.hpp"

namespace talyx::ai {

namespace settlement {

namespace {

// Truncates twice, once for the share and once after the multiplier: a fee of 999 gives 799, and a
// score above 0.9 makes that 878.
std::uint64_t base_reward(std::uint64_t fee, double worker_score) {
    const std::uint64_t base = basis_point_share(fee, kWorkerRewardBps);
    return runtime::saturating_from_float<std::uint64_t>(static_cast<double>(base) *
                                                         reputation_multiplier(worker_score));
}

}  // namespace

// Doubles hold whole numbers exactly up to 2^53, so larger amounts may be rounded before the share
// is taken.
std::uint64_t basis_point_share(std::uint64_t amount, std::uint64_t bps) {
    return runtime::saturating_from_float<std::uint64_t>(static_cast<double>(amount) *
                                                         static_cast<double>(bps) / 10000.0);
}

// The bounds are strict: exactly 0.9 earns 1.05 and exactly 0.7 earns 1.0.
double reputation_multiplier(double worker_score) {
    if (worker_score > 0.9) {
        return 1.1;
    }
    if (worker_score > 0.7) {
        return 1.05;
    }
    return 1.0;
}

std::uint64_t challenge_deposit(std::uint64_t fee) {
    return basis_point_share(fee, kDepositBps);
}

std::uint64_t worker_slash(std::uint64_t worker_stake) {
    return basis_point_share(worker_stake, kWorkerSlashBps);
}

std::uint64_t verifier_slash(std::uint64_t deposit) {
    return basis_point_share(deposit, kVerifierSlashBps);
}

SettlementRecord success(std::string job_id, std::uint64_t fee, double worker_score,
                         std::uint64_t now) {
    return SettlementRecord{std::move(job_id),
                            base_reward(fee, worker_score),
                            0,
                            basis_point_share(fee, kProtocolFeeBps),
                            0,
                            now,
                            SettlementOutcome::success};
}

// Half the deposit passes from verifier to worker, so the bonus appears in both the reward and the
// slash. For a fee of 10,000, a deposit of 1,000 and a score of 0.8: 8,400 + 500 = 8,900.
SettlementRecord false_accusation(std::string job_id, std::uint64_t fee, std::uint64_t deposit,
                                  double worker_score, std::uint64_t now) {
    const std::uint64_t bonus = verifier_slash(deposit);
    return SettlementRecord{std::move(job_id),
                            runtime::saturating_add(bonus, base_reward(fee, worker_score)),
                            0,
                            basis_point_share(fee, kProtocolFeeBps),
                            bonus,
                            now,
                            SettlementOutcome::false_accusation};
}

// The verifier gets the deposit back plus its share: 1,000 + 1,500 = 2,500 for a fee of 10,000.
// `worker_stake` must be the stake before slashing.
SettlementRecord fraud(std::string job_id, std::uint64_t fee, std::uint64_t worker_stake,
                       std::uint64_t deposit, std::uint64_t now) {
    return SettlementRecord{
        std::move(job_id),
        0,
        runtime::saturating_add(deposit, basis_point_share(fee, kVerifierRewardBps)),
        basis_point_share(fee, kProtocolFeeBps),
        worker_slash(worker_stake),
        now,
        SettlementOutcome::fraud_convicted};
}

}  // namespace settlement

ComputeResult<std::vector<SettlementRecord>> ComputeProtocol::list_recent_settlements(
    std::size_t limit) const {
    TALYX_TRY(auto newest, store::top_k<std::uint64_t>(
                               state_->settlements, limit,
                               [](std::string_view, std::span<const std::uint8_t> value) {
                                   // An undecodable record gets no rank and is left out.
                                   auto record = decode_value(value, decode_settlement_record);
                                   return record ? std::optional(record->settled_at) : std::nullopt;
                               }));
    return store::decode_checked(newest, decode_settlement_record);
}

}  // namespace talyx::ai
