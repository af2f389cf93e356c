// The operations that write several records, cut by a power failure after each write that
// reaches the system: only what was synced survives, each store's log losing its own tail. Once
// the protocol is opened again, each operation is whole or absent, and whole once its intent was
// written.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/runtime/database/database.hpp>
#include <talyx/testing/power_cut_file_system.hpp>

#include "writing_operations.hpp"

namespace talyx::ai {
namespace {

using talyx::testing::PowerCutFileSystem;
using testing::kModel;
using testing::kWritingOperations;
using testing::Records;
using testing::WritingOperation;

class PowerCutTest : public testing::WritingOperationsTest {
  protected:
    PowerCutTest() { runtime::database::testing::use_file_system(disk); }
    ~PowerCutTest() override { runtime::database::testing::use_file_system(nullptr); }

    // A second job, delivered by worker "w2" early enough to be finalized at any time of the
    // table: the operation after the one cut, whose synced intent carries the earlier writes of
    // its store to the disk.
    std::string prepare_next() {
        at(testing::kDelivered - 1000);
        register_worker("w2");
        const std::string job_id =
            protocol->submit_result(delivery(submit(kModel, "req2"), "w2")).value().job_id;
        disk->write_back();
        return job_id;
    }

    // Its job, worker and settlement: the verifier is the cut operation's.
    Records next_records(const std::string& job_id) {
        Records next = records(job_id, "w2");
        next.verifier.reset();
        return next;
    }

    std::size_t appends() const {
        const auto trace = disk->trace();
        return static_cast<std::size_t>(std::ranges::count(trace, PowerCutFileSystem::Step::append,
                                                           &PowerCutFileSystem::Event::step));
    }

    std::shared_ptr<PowerCutFileSystem> disk = std::make_shared<PowerCutFileSystem>();
};

class EachPowerCut : public PowerCutTest, public ::testing::WithParamInterface<WritingOperation> {};

TEST_P(EachPowerCut, LeavesTheOperationWholeOrAbsent) {
    const WritingOperation& operation = GetParam();
    std::string job_id = prepare(dir.path() / "uncut", operation.challenged);
    std::string next_id = prepare_next();
    const Records before = records(job_id);
    const Records next_before = next_records(next_id);
    at(operation.time);
    disk->clear_trace();
    ASSERT_EQ(operation.run(*protocol, job_id), "");
    const std::size_t operation_appends = appends();
    ASSERT_TRUE(protocol->finalize_job(next_id).has_value());
    const Records whole = records(job_id);
    const Records next_whole = next_records(next_id);
    ASSERT_NE(whole, before);

    // From before the intent to after the next operation's intent.
    for (std::size_t cut = 0; cut <= operation_appends + 1; ++cut) {
        SCOPED_TRACE(::testing::Message() << "power lost after " << cut << " appends");
        job_id = prepare(dir.path() / std::to_string(cut), operation.challenged);
        next_id = prepare_next();
        at(operation.time);
        disk->lose_power_after(cut);
        // The process sees no failure: the disk is gone before it could tell.
        EXPECT_EQ(operation.run(*protocol, job_id), "");
        EXPECT_TRUE(protocol->finalize_job(next_id).has_value());
        protocol.reset();
        disk->power_cut();
        reopen();
        // The first append is the intent, synced before anything else is written.
        EXPECT_EQ(records(job_id), cut == 0 ? before : whole);
        EXPECT_EQ(next_records(next_id), cut <= operation_appends ? next_before : next_whole);
        expect_nothing_left_over();
    }
}

INSTANTIATE_TEST_SUITE_P(WritingOperations, EachPowerCut, ::testing::ValuesIn(kWritingOperations),
                         [](const auto& info) { return info.param.name; });

using Trace = std::vector<PowerCutFileSystem::Event>;

// The first event from `from` on that matches, or the trace's size.
std::size_t first_from(const Trace& trace, std::size_t from, auto&& matches) {
    while (from < trace.size() && !matches(trace[from])) {
        ++from;
    }
    return from;
}

TEST_F(PowerCutTest, AFinalizationSyncsItsIntentFirstAndEveryStoreBeforeTheIntentGoes) {
    using enum PowerCutFileSystem::Step;
    const std::string job_id = prepare(dir.path() / "traced", false);
    at(testing::kAfterWindow);
    disk->clear_trace();
    ASSERT_TRUE(protocol->finalize_job(job_id).has_value());
    const Trace trace = disk->trace();

    // The intent is the first append and its removal the last, both to the protocol's log.
    std::vector<std::size_t> appended;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].step == append) {
            appended.push_back(i);
        }
    }
    ASSERT_FALSE(appended.empty());
    const std::size_t intent = appended.front();
    const std::size_t removal = appended.back();
    EXPECT_EQ(trace[intent].folder(), "ai_protocol");
    EXPECT_EQ(trace[removal].file, trace[intent].file);

    const auto synced_from = [&](std::size_t from, const std::string& file) {
        return first_from(trace, from, [&](const auto& event) {
            return event.step == sync && event.file == file;
        });
    };
    EXPECT_LT(synced_from(intent, trace[intent].file), first_from(trace, 0, [](const auto& event) {
                  return event.step == append && event.folder() != "ai_protocol";
              }));

    // Every append to another store is synced before the removal.
    std::set<std::string> others;
    for (std::size_t i = 0; i < removal; ++i) {
        if (trace[i].step == append && trace[i].folder() != "ai_protocol") {
            others.insert(trace[i].folder());
            EXPECT_LT(synced_from(i, trace[i].file), removal)
                << trace[i].file << " is not synced before the intent's removal";
        }
    }
    EXPECT_EQ(others, (std::set<std::string>{"ai_settlements", "ai_workers"}));
}

}  // namespace
}  // namespace talyx::ai
