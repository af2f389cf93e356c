// talyx-node killed with SIGKILL while many finalizations, resolutions and challenges are in
// flight over HTTP: after a restart every one of them is whole or absent, and every one the node
// answered as done is whole.

#include <arpa/inet.h>
#include <array>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/ai/compute.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "free_port.hpp"
#include "node_process.hpp"

namespace talyx::cli {
namespace {

namespace fs = std::filesystem;
using cli::testing::free_port;
using cli::testing::NodeProcess;

// How many operations of each kind are sent, 135 in all. kResolving is a multiple of 3, so each
// resolution is used 15 times.
constexpr std::size_t kFinalizing = 60;
constexpr std::size_t kResolving = 45;
constexpr std::size_t kChallenging = 30;
// Chosen by index modulo 3. The checks after the restart count on "inconclusive" being at index 2,
// so the order is part of the test.
const std::array<std::string_view, 3> kResolutions{"fraud_confirmed", "false_accusation",
                                                   "inconclusive"};

// Makes a text as long as a 32-byte hash in hex: hash_of("c", 0) is "c0" followed by 62 zeros. The
// prefixes used here, a to d, are hex digits themselves.
std::string hash_of(std::string_view prefix, std::size_t i) {
    std::string text = std::string(prefix) + std::to_string(i);
    text.resize(64, '0');
    return text;
}

// A job of its own requester, delivered by its own worker; challenged by its own verifier when
// one is named.
std::string delivered_job(ai::ComputeProtocol& protocol, const std::string& name,
                          bool with_verifier) {
    // Names are built from `name` with -w, -v and -r, and the checks after the restart build them
    // again to find the records. Separate parties per job keep each counter at 0 or 1, so one
    // operation cannot hide the effect of another.
    EXPECT_TRUE(protocol.register_worker({name + "-w", 1000}).has_value());
    if (with_verifier) {
        EXPECT_TRUE(protocol.register_verifier({name + "-v", 5000}).has_value());
    }
    // One requester per job: the job id joins the model and the requester.
    const auto job = protocol
                         .submit_job({"inference", hash_of("a", 0), hash_of("b", 0), name + "-r",
                                      1000, 86'400, 100})
                         .value();
    const std::string result = hash_of("c", 0);
    EXPECT_TRUE(protocol
                    .submit_result(
                        {job.job_id, name + "-w", result, 10, 1,
                         ai::ComputeProtocol::job_commitment(job.job_id, name + "-w", result), ""})
                    .has_value());
    return job.job_id;
}

ai::FileChallengeRequest challenge_of(const std::string& job_id, const std::string& verifier) {
    // Differs from the "c" result the worker delivered, so the verifier really disagrees. Seeding
    // and the HTTP requests both use this function and so file the same kind of challenge.
    const std::string result = hash_of("d", 0);
    return {job_id, verifier, result, ai::ComputeProtocol::job_commitment(job_id, verifier, result),
            ""};
}

// The values are indexes into `answered`, whose three vectors must stand in this order.
enum Kind : std::size_t { finalize, resolve, challenge };

struct Seeded {
    std::vector<std::string> finalizing;
    std::vector<std::string> resolving;
    std::vector<std::string> challenging;
};

// Jobs delivered an hour ago, whose windows have passed, some of them challenged then; and jobs
// delivered now, whose windows are open.
Seeded seed(const fs::path& data_dir) {
    // The protocol's clock reads this variable by reference, so assigning to it moves the
    // protocol's time. It is declared before the protocol and outlives it.
    auto now = std::chrono::system_clock::now();
    auto protocol = ai::ComputeProtocol::open(data_dir, [&now] { return now; }).value();
    const auto real_now = now;
    now -= std::chrono::hours(1);
    Seeded seeded;
    for (std::size_t i = 0; i < kFinalizing; ++i) {
        seeded.finalizing.push_back(delivered_job(protocol, "f" + std::to_string(i), false));
    }
    for (std::size_t i = 0; i < kResolving; ++i) {
        const std::string name = "r" + std::to_string(i);
        const std::string job_id = delivered_job(protocol, name, true);
        // Filed while the clock still stands an hour back, when the window of the job just
        // delivered is open.
        EXPECT_TRUE(protocol.file_challenge(challenge_of(job_id, name + "-v")).has_value());
        seeded.resolving.push_back(ai::ComputeProtocol::dispute_id(job_id, name + "-v"));
    }
    // From here on jobs are delivered at the present time, so that the node, which runs on the
    // real clock, still accepts challenges to them.
    now = real_now;
    for (std::size_t i = 0; i < kChallenging; ++i) {
        seeded.challenging.push_back(delivered_job(protocol, "c" + std::to_string(i), true));
    }
    // The protocol closes its data directory on return, before the node is started on it.
    return seeded;
}

std::vector<std::string> node_args(const fs::path& data, std::uint16_t rpc_port) {
    // Every address is on loopback. The peer-to-peer port is left to the system, but the RPC port
    // has to be known to the test, which connects to it.
    return {"--network",  "devnet",      "--data-dir", data.string(),
            "--p2p-bind", "127.0.0.1:0", "--rpc-bind", "127.0.0.1:" + std::to_string(rpc_port),
            "--peer",     "127.0.0.1:1"};
}

// One request written whole on its own connection, its answer read once the node is gone.
class RequestInFlight {
  public:
    RequestInFlight(std::uint16_t port, std::string_view target, const std::string& body) {
        // Close-on-exec keeps these sockets out of programs started later, such as the restarted
        // node.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // "Connection: close" makes the end of the answer the end of the stream, which done()
        // reads up to. An empty body is sent with a length of 0.
        const std::string request = std::string("POST ") + std::string(target) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a connection the node has closed into a failed check; a SIGPIPE would
        // end the whole test program.
        EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    ~RequestInFlight() { ::close(fd_); }
    RequestInFlight(const RequestInFlight&) = delete;
    RequestInFlight& operator=(const RequestInFlight&) = delete;

    int fd() const { return fd_; }

    // Whether the node answered 200 before the connection ended.
    bool done() {
        std::string answer;
        char chunk[4096];
        ssize_t count = 0;
        // Stops at the end of the stream and on an error alike, since a killed node may leave
        // either; what arrived before that still counts. The bytes are consumed, so a second call
        // would find no answer.
        while ((count = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) {
            answer.append(chunk, static_cast<std::size_t>(count));
        }
        return answer.starts_with("HTTP/1.1 200");
    }

  private:
    int fd_ = -1;
};

// Blocks until a first answer starts to arrive on any of the connections.
void wait_for_a_first_answer(const std::vector<std::unique_ptr<RequestInFlight>>& requests) {
    std::vector<pollfd> fds;
    fds.reserve(requests.size());
    for (const auto& request : requests) {
        fds.push_back({request->fd(), POLLIN, 0});
    }
    const auto guard = std::chrono::milliseconds(talyx::testing::kGuard).count();
    // Also returns when a connection is closed or fails, not only on data. A timeout gives 0 and
    // is a failure.
    ASSERT_GT(::poll(fds.data(), fds.size(), static_cast<int>(guard)), 0);
}

TEST(ComputeAcrossAKill, EveryOperationInFlightIsWholeOrAbsentAfterARestart) {
    talyx::testing::TempDir dir;
    const Seeded seeded = seed(dir.path());
    const std::uint16_t port = free_port();
    NodeProcess node(node_args(dir.path(), port));
    ASSERT_TRUE(node.wait_for("RPC server listening on")) << node.output();

    // Held by pointer because a request owns its socket and can be neither copied nor moved.
    std::vector<std::unique_ptr<RequestInFlight>> requests;
    // Of each request: its kind and its index among the seeded records of the kind.
    std::vector<std::pair<Kind, std::size_t>> what;
    // Interleaved, so the kill falls among all three kinds.
    for (std::size_t i = 0; i < std::max({kFinalizing, kResolving, kChallenging}); ++i) {
        if (i < kFinalizing) {
            requests.push_back(std::make_unique<RequestInFlight>(
                port, "/ai/compute/job/" + seeded.finalizing[i] + "/finalize", ""));
            what.emplace_back(finalize, i);
        }
        if (i < kResolving) {
            const nlohmann::json body{{"dispute_id", seeded.resolving[i]},
                                      {"resolution", kResolutions[i % 3]}};
            requests.push_back(std::make_unique<RequestInFlight>(
                port, "/ai/compute/dispute/resolve", body.dump()));
            what.emplace_back(resolve, i);
        }
        if (i < kChallenging) {
            const auto request =
                challenge_of(seeded.challenging[i], "c" + std::to_string(i) + "-v");
            const nlohmann::json body{{"job_id", request.job_id},
                                      {"verifier_address", request.verifier_address},
                                      {"challenger_result_hash", request.challenger_result_hash},
                                      {"commitment_hash", request.commitment_hash},
                                      {"verifier_signature", ""}};
            requests.push_back(
                std::make_unique<RequestInFlight>(port, "/ai/compute/dispute/file", body.dump()));
            what.emplace_back(challenge, i);
        }
    }
    wait_for_a_first_answer(requests);
    // Somewhere among the operations still running, a different place each time.
    std::mt19937 random(std::random_device{}());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution(0, 20)(random)));
    ::kill(node.pid(), SIGKILL);
    // A process ended by a signal is reported as 128 plus its number, here 137. This also makes
    // sure the node is gone before the answers are read and the data directory is used again.
    ASSERT_EQ(node.wait_exit(), 128 + SIGKILL);

    std::array<std::vector<bool>, 3> answered{std::vector<bool>(kFinalizing),
                                              std::vector<bool>(kResolving),
                                              std::vector<bool>(kChallenging)};
    std::size_t done = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const bool ok = requests[i]->done();
        answered[what[i].first][what[i].second] = ok;
        done += ok ? 1 : 0;
    }
    ::testing::Test::RecordProperty("requests", static_cast<int>(requests.size()));
    ::testing::Test::RecordProperty("answered", static_cast<int>(done));

    // The restarted node completes whatever was cut short before it serves.
    {
        // A newly chosen port, so the restart does not depend on the first one being free again.
        NodeProcess restarted(node_args(dir.path(), free_port()));
        ASSERT_TRUE(restarted.wait_for("RPC server listening on")) << restarted.output();
        EXPECT_NE(restarted.output().find("✓ PoUC compute protocol ready"), std::string::npos)
            << restarted.output();
        restarted.interrupt();
        // The node has to be gone before the test opens the same data directory below.
        EXPECT_EQ(restarted.wait_exit(), 0) << restarted.output();
    }

    auto protocol = ai::ComputeProtocol::open(dir.path()).value();
    std::map<std::string, ai::SettlementRecord> settlements;
    // The limit is far above the 60 + 45 = 105 settlements possible here, so none is cut from the
    // list.
    for (auto& settled : protocol.list_recent_settlements(1000).value()) {
        settlements.emplace(settled.job_id, settled);
    }
    std::size_t whole = 0;
    for (std::size_t i = 0; i < kFinalizing; ++i) {
        SCOPED_TRACE("finalizing job " + std::to_string(i));
        const auto job = protocol.get_job(seeded.finalizing[i]).value().value();
        const auto worker = protocol.get_worker("f" + std::to_string(i) + "-w").value().value();
        const bool finalized = std::holds_alternative<ai::compute_status::Finalized>(job.status);
        // Holds in both directions: no settlement without the final status, and no final status
        // without its settlement.
        EXPECT_EQ(settlements.contains(job.job_id), finalized);
        // Each worker has one job, so a finalization applied twice, once before the kill and again
        // on restart, would show as 2.
        EXPECT_EQ(worker.total_jobs, finalized ? 1u : 0u);
        EXPECT_EQ(worker.successful_jobs, finalized ? 1u : 0u);
        // An answer of 200 obliges the node to have kept the work. The reverse is allowed: work
        // may be whole although the kill came before its answer.
        EXPECT_TRUE(finalized || !answered[finalize][i]);
        whole += finalized ? 1 : 0;
    }
    for (std::size_t i = 0; i < kResolving; ++i) {
        SCOPED_TRACE("resolving dispute " + std::to_string(i));
        const auto dispute = protocol.get_dispute(seeded.resolving[i]).value().value();
        const std::string name = "r" + std::to_string(i);
        const auto worker = protocol.get_worker(name + "-w").value().value();
        const auto verifier = protocol.get_verifier(name + "-v").value().value();
        const bool resolved = dispute.resolution.has_value();
        EXPECT_EQ(settlements.contains(dispute.job_id), resolved);
        EXPECT_TRUE(resolved || !answered[resolve][i]);
        whole += resolved ? 1 : 0;
        // Inconclusive counts nobody; the others count both sides and slash one.
        const bool counted = resolved && i % 3 != 2;
        EXPECT_EQ(worker.total_jobs, counted ? 1u : 0u);
        EXPECT_EQ(verifier.total_challenges, counted ? 1u : 0u);
        // The sum is 1 when exactly one side was found at fault, whichever of the two resolutions
        // it was.
        EXPECT_EQ(worker.fraud_convictions + verifier.false_challenges, counted ? 1u : 0u);
    }
    for (std::size_t i = 0; i < kChallenging; ++i) {
        SCOPED_TRACE("challenged job " + std::to_string(i));
        const auto job = protocol.get_job(seeded.challenging[i]).value().value();
        // Looked up by the id computed from job and verifier, as the request's answer may never
        // have arrived. The dispute and the job's status must tell the same story.
        const bool filed = protocol
                               .get_dispute(ai::ComputeProtocol::dispute_id(
                                   job.job_id, "c" + std::to_string(i) + "-v"))
                               .value()
                               .has_value();
        EXPECT_EQ(std::holds_alternative<ai::compute_status::Challenged>(job.status), filed);
        EXPECT_TRUE(filed || !answered[challenge][i]);
        whole += filed ? 1 : 0;
    }
    ::testing::Test::RecordProperty("whole", static_cast<int>(whole));
}

}  // namespace
}  // namespace talyx::cli
