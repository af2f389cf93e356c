#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <rocksdb/env.h>

#include <talyx/runtime/database/database.hpp>

#include "database/budget.hpp"
#include "database/engine_log.hpp"
#include "database/write_health.hpp"

namespace talyx::runtime::database {

namespace {

// The engine reserves this on the disk up front in every database, and extends the file by as much
// when it is full. A flush or compaction adds a few hundred bytes, so this holds a thousand; the
// engine's 4 MB, times eight databases, would fill a fresh node's disk budget on its own.
constexpr std::size_t kManifestPreallocation = 256u << 10;
// How often a write may try to reopen a database stopped by a full disk.
constexpr std::chrono::seconds kReopenInterval{5};
constexpr std::chrono::milliseconds kSpaceCheckInterval{100};

std::mutex file_system_mutex;
std::shared_ptr<rocksdb::Env> test_environment;

std::shared_ptr<rocksdb::Env> environment() {
    std::lock_guard held(file_system_mutex);
    return test_environment;
}

}  // namespace

namespace testing {

void use_file_system(std::shared_ptr<rocksdb::FileSystem> file_system) {
    std::lock_guard held(file_system_mutex);
    test_environment = file_system
                           ? std::shared_ptr<rocksdb::Env>(rocksdb::NewCompositeEnv(file_system))
                           : nullptr;
}

}  // namespace testing

struct Database::State {
    std::string folder;
    // Kept while the engine runs on it; null for the real file system.
    std::shared_ptr<rocksdb::Env> environment;
    std::shared_ptr<WriteHealth> health;
    rocksdb::DBOptions options;
    std::vector<rocksdb::ColumnFamilyDescriptor> descriptors;

    // Taken exclusively only to close and reopen the engine.
    mutable std::shared_mutex engine_mutex;
    // Read-only after a reopening failed, null if even that failed.
    std::unique_ptr<rocksdb::DB> engine;
    std::vector<rocksdb::ColumnFamilyHandle*> families;

    std::atomic<std::chrono::steady_clock::rep> roomy_until{0};
    std::mutex reopen_mutex;
    std::chrono::steady_clock::time_point last_reopen{};
    rocksdb::Status reopen_failure;

    rocksdb::Env* env() const { return environment ? environment.get() : rocksdb::Env::Default(); }

    // Asks the engine's environment, so that a test's file system can report a full disk too. A
    // folder found with room is not asked again for a moment: a sync writes thousands of blocks a
    // second, and a disk that fills faster than that fails the write itself, which is handled.
    bool short_of_space() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (now < roomy_until.load(std::memory_order_relaxed)) {
            return false;
        }
        std::uint64_t free = 0;
        if (!env()->GetFreeSpace(folder, &free).ok()) {
            return false;
        }
        if (free < kFreeSpaceMargin) {
            return true;
        }
        roomy_until.store(now + std::chrono::steady_clock::duration(kSpaceCheckInterval).count(),
                          std::memory_order_relaxed);
        return false;
    }

    rocksdb::Status open_engine() {
        rocksdb::DB* opened = nullptr;
        rocksdb::Status status =
            rocksdb::DB::Open(options, folder, descriptors, &families, &opened);
        engine.reset(opened);
        return status;
    }

    // Reads go on while the disk refuses the files a writable engine needs.
    void open_engine_for_reads() {
        rocksdb::DB* opened = nullptr;
        (void)rocksdb::DB::OpenForReadOnly(options, folder, descriptors, &families, &opened);
        engine.reset(opened);
    }

    // Closing is safe after any failure: the engine's log holds every write that was answered
    // as done, and a failed log is closed without a further write.
    void close_engine() {
        if (!engine) {
            return;
        }
        for (auto* family : families) {
            (void)engine->DestroyColumnFamilyHandle(family);
        }
        families.clear();
        (void)engine->Close();
        engine.reset();
    }

    // Whether writes may go on: after a full disk, reopening the engine is the one way to have
    // it write again.
    bool writable_after(const rocksdb::Status& stop) {
        std::lock_guard held(reopen_mutex);
        if (!health->stopped()) {
            return true;  // reopened meanwhile
        }
        const auto now = std::chrono::steady_clock::now();
        if (!stop.IsNoSpace() || now - last_reopen < kReopenInterval) {
            return false;
        }
        last_reopen = now;
        std::unique_lock exclusive(engine_mutex);
        close_engine();
        reopen_failure = open_engine();
        if (!reopen_failure.ok()) {
            open_engine_for_reads();
            return false;
        }
        health->reopened();
        return true;
    }

    ~State() { close_engine(); }
};

Database::Access::Access(std::shared_lock<std::shared_mutex> lock, const State& state)
    : lock_(std::move(lock)), state_(&state), engine_(state.engine.get()) {}

rocksdb::ColumnFamilyHandle* Database::Access::family(std::size_t index) const {
    return state_->families[index];
}

Database::Database(std::unique_ptr<State> state) : state_(std::move(state)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

std::expected<Database, rocksdb::Status> Database::open(
    const std::filesystem::path& folder,
    std::span<const rocksdb::ColumnFamilyDescriptor> families) {
    auto state = std::make_unique<State>();
    state->folder = folder.string();
    state->environment = environment();
    state->health = std::make_shared<WriteHealth>(state->folder);
    state->descriptors.assign(families.begin(), families.end());

    rocksdb::DBOptions& options = state->options;
    options.create_if_missing = true;
    options.create_missing_column_families = true;
    options.env = state->env();
    options.write_buffer_manager = process_budget().write_buffers;
    options.manifest_preallocation_size = kManifestPreallocation;
    options.info_log = engine_log(state->folder);
    options.listeners.push_back(write_health_listener(state->health));
    // Nor may the engine retry failed background work by itself (see write_health_listener).
    options.max_bgerror_resume_count = 0;

    if (rocksdb::Status status = state->open_engine(); !status.ok()) {
        return std::unexpected(status);
    }
    return Database(std::move(state));
}

std::expected<Database::Access, rocksdb::Status> Database::access() const {
    std::shared_lock lock(state_->engine_mutex);
    if (!state_->engine) {
        return std::unexpected(rocksdb::Status::IOError(
            "closed after reopening failed: " + state_->reopen_failure.ToString(), state_->folder));
    }
    return Access(std::move(lock), *state_);
}

rocksdb::Status Database::write(rocksdb::WriteBatch& batch, Durability durability) {
    State& state = *state_;
    if (state.short_of_space()) {
        auto refused = rocksdb::Status::NoSpace(
            "less than " + std::to_string(kFreeSpaceMargin >> 20) + " MB free in " + state.folder);
        state.health->failed(refused, false);
        return refused;
    }
    if (auto stop = state.health->stopped(); stop && !state.writable_after(*stop)) {
        return *stop;
    }
    rocksdb::Status status;
    {
        auto access = this->access();
        if (!access) {
            return access.error();
        }
        rocksdb::WriteOptions options;
        options.sync = durability == Durability::synced;
        status = access->engine().Write(options, &batch);
    }
    if (status.ok()) {
        state.health->succeeded();
    } else {
        state.health->failed(status, status.IsIOError());
    }
    return status;
}

}  // namespace talyx::runtime::database
