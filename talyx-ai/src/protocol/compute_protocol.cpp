/*
 * Opens the stores behind the compute protocol and joins them into one shared state. A single
 * journal spans the jobs, disputes, workers, verifiers and settlements, and its recovery has to
 * succeed before a protocol object exists.
 */
#include <array>

#include "protocol/protocol_state.hpp"

namespace talyx::ai {

namespace {

constexpr std::string_view kProtocolFolder = "ai_protocol";
// The positions matter: open takes partition 0 as the jobs and partition 1 as the disputes.
constexpr std::array<std::string_view, 2> kProtocolPartitions{"jobs", "disputes"};
constexpr std::string_view kSettlementFolder = "ai_settlements";
constexpr std::array<std::string_view, 1> kSettlementPartitions{"settlements"};

}  // namespace

ComputeProtocol::ComputeProtocol(std::unique_ptr<State> state) : state_(std::move(state)) {}
ComputeProtocol::ComputeProtocol(ComputeProtocol&&) noexcept = default;
ComputeProtocol& ComputeProtocol::operator=(ComputeProtocol&&) noexcept = default;
ComputeProtocol::~ComputeProtocol() = default;

// Each step returns its error at once, so a failure in any store or in the recovery yields no
// protocol.
ComputeResult<ComputeProtocol> ComputeProtocol::open(const std::filesystem::path& data_dir,
                                                     WallClock clock) {
    TALYX_TRY(store::Store protocol,
              store::Store::open(data_dir / kProtocolFolder, kProtocolPartitions));
    TALYX_TRY(worker::WorkerRegistry workers, worker::WorkerRegistry::open(data_dir));
    TALYX_TRY(worker::VerifierRegistry verifiers, worker::VerifierRegistry::open(data_dir));
    TALYX_TRY(store::Store settlements,
              store::Store::open(data_dir / kSettlementFolder, kSettlementPartitions));
    // The intent lives in the protocol store's unnamed family, which holds nothing else.
    WriteJournal journal(protocol.unnamed(),
                         {protocol.partition(0), protocol.partition(1), workers.partition(),
                          verifiers.partition(), settlements.partition(0)});
    // Before anything is served, an operation cut short by the last run is written whole.
    TALYX_TRY_VOID(journal.recover());
    // The worker and verifier registries are moved only now, after the journal has taken their
    // partitions from them.
    return ComputeProtocol(std::make_unique<State>(
        protocol.partition(0), protocol.partition(1), std::move(workers), std::move(verifiers),
        settlements.partition(0), std::move(clock), std::move(journal)));
}

}  // namespace talyx::ai
