/*
 * Exercises the database on a file system that can be told to fail, with a real temporary folder
 * underneath. The fixture routes the database layer through that file system; tests then open a
 * database, switch failures on and off, and look at write statuses, at reads and at the captured
 * log. The order matters: a failure is set only after the database has been opened and a first
 * value stored where one is needed, and the disk is healed before writes are expected to succeed
 * again.
 */
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/runtime/database/database.hpp>
#include <talyx/testing/failing_file_system.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace {

using talyx::runtime::database::Database;
using talyx::testing::FailingFileSystem;

// Puts the failing file system in place before a test opens anything and takes it out again in the
// destructor body, which runs before `disk` and `folder` are destroyed. Databases are locals of
// the test bodies, so they are closed by then.
class FailingDisk : public ::testing::Test {
  protected:
    FailingDisk() { talyx::runtime::database::testing::use_file_system(disk); }
    ~FailingDisk() override { talyx::runtime::database::testing::use_file_system(nullptr); }

    Database open() {
        const std::array families{rocksdb::ColumnFamilyDescriptor(
            rocksdb::kDefaultColumnFamilyName, talyx::runtime::database::family_options(1 << 20))};
        auto opened = Database::open(folder.path(), families);
        EXPECT_TRUE(opened.has_value()) << opened.error().ToString();
        return std::move(*opened);
    }

    // Stores "value of <key>" under the key, which is the text the tests expect back from get().
    // The status comes from the database's write, so a refused write is returned to the caller and
    // not reported as a test failure here.
    static rocksdb::Status put(Database& database, const std::string& key) {
        rocksdb::WriteBatch batch;
        EXPECT_TRUE(batch.Put(key, "value of " + key).ok());
        return database.write(batch);
    }

    // Gives nullopt for a missing key, but also when the database grants no access or the read
    // fails. `access` is kept in a local so that it is held while the engine is being read.
    static std::optional<std::string> get(const Database& database, const std::string& key) {
        auto access = database.access();
        std::string value;
        if (!access || !access->engine().Get(rocksdb::ReadOptions(), key, &value).ok()) {
            return std::nullopt;
        }
        return value;
    }

    std::shared_ptr<FailingFileSystem> disk = std::make_shared<FailingFileSystem>();
    talyx::testing::TempDir folder;
};

// The engine used to take the process down at the first use of a log that had failed a write:
// the next write, a sync, or closing the database.
TEST_F(FailingDisk, AFailedWriteLeavesTheDatabaseReadableAndClosableAndLosesNothingAnswered) {
    for (auto failure :
         {FailingFileSystem::Failure::no_space, FailingFileSystem::Failure::read_only}) {
        SCOPED_TRACE(failure == FailingFileSystem::Failure::no_space ? "no space" : "read-only");
        // Without this, the second round would find the first round's "before" and could pass
        // without having written it.
        std::filesystem::remove_all(folder.path());
        talyx::testing::LogCapture log(talyx::runtime::log::Level::info);
        {
            Database database = open();
            ASSERT_TRUE(put(database, "before").ok());
            // With 0 the very next write already fails.
            disk->fail_after(0, failure);
            EXPECT_FALSE(put(database, "refused").ok());
            EXPECT_FALSE(put(database, "refused again").ok());
            rocksdb::WriteBatch synced;
            ASSERT_TRUE(synced.Put("synced", "value").ok());
            EXPECT_FALSE(database.write(synced, talyx::runtime::database::Durability::synced).ok());
            EXPECT_EQ(get(database, "before"), "value of before");
        }
        // By now three writes have been refused and the database has been closed on the failing
        // disk, yet the message may appear only once.
        EXPECT_EQ(talyx::testing::count_of(log.text(), "Cannot write to"), 1u) << log.text();
        disk->heal();
        Database reopened = open();
        EXPECT_EQ(get(reopened, "before"), "value of before");
        EXPECT_EQ(get(reopened, "refused"), std::nullopt);
    }
}

// The engine's own recovery, with nothing buffered to flush, went on writing to the log that had
// failed, and the next write took the process down.
TEST_F(FailingDisk, WritesResumeByThemselvesOnceSpaceIsBack) {
    talyx::testing::LogCapture log(talyx::runtime::log::Level::info);
    Database database = open();
    ASSERT_TRUE(put(database, "before").ok());
    disk->fail_after(0, FailingFileSystem::Failure::no_space);
    const rocksdb::Status refused = put(database, "refused");
    EXPECT_TRUE(refused.IsNoSpace()) << refused.ToString();
    // Reopening fails too while the disk is still full; reads go on meanwhile.
    EXPECT_FALSE(put(database, "still refused").ok());
    EXPECT_EQ(get(database, "before"), "value of before");

    disk->heal();
    // A write retries every few seconds; one in between still fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each failed attempt is followed by a pause of 100 ms, and the deadline keeps a database that
    // never recovers from hanging the test. In that case the read below finds no "after" and
    // fails.
    while (!put(database, "after").ok() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(get(database, "after"), "value of after");
    EXPECT_EQ(get(database, "before"), "value of before");
    EXPECT_TRUE(put(database, "later").ok());
    // However many attempts failed in the loop, the loss of space and the recovery are each logged
    // once.
    EXPECT_EQ(talyx::testing::count_of(log.text(), "no space left on the disk"), 1u);
    EXPECT_EQ(talyx::testing::count_of(log.text(), "work again"), 1u);
}

TEST_F(FailingDisk, BelowTheFreeSpaceMarginAWriteIsRefusedBeforeItReachesTheDisk) {
    Database database = open();
    // One byte below the margin must be refused and exactly the margin accepted, which fixes the
    // comparison at its boundary.
    disk->report_free_space(talyx::runtime::database::kFreeSpaceMargin - 1);
    // A write that reached this disk would fail as read-only.
    disk->fail_after(0, FailingFileSystem::Failure::read_only);
    EXPECT_TRUE(put(database, "refused").IsNoSpace());
    // Together with the no-space status, this shows that the refusal came from the margin check:
    // had the write reached the disk, the status would be read-only and the disk would have
    // refused it.
    EXPECT_FALSE(disk->refused());

    disk->heal();
    disk->report_free_space(talyx::runtime::database::kFreeSpaceMargin);
    EXPECT_TRUE(put(database, "accepted").ok());
}

TEST_F(FailingDisk, TheEngineKeepsNoLogFileInTheFolder) {
    {
        Database database = open();
        ASSERT_TRUE(put(database, "key").ok());
    }
    // LOG is the name RocksDB gives its info log by default. The check comes after the database is
    // closed, so a file written at any time during its life would be found.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "LOG"));
}

}  // namespace
