#include <mutex>
#include <string>
#include <vector>

#include <rocksdb/env.h>

#include <talyx/runtime/database/database.hpp>

#include "database/budget.hpp"
#include "database/engine_log.hpp"
#include "database/fault_report.hpp"

namespace talyx::runtime::database {

namespace {

// Room for years of flushes and compactions of these stores; the engine reserves it on the disk
// up front, in every database.
constexpr std::size_t kManifestPreallocation = 1u << 20;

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
    // Kept while the engine runs on it.
    std::shared_ptr<rocksdb::Env> environment;
    std::shared_ptr<FaultReport> faults;
    std::unique_ptr<rocksdb::DB> engine;
    std::vector<rocksdb::ColumnFamilyHandle*> families;

    ~State() {
        if (!engine) {
            return;
        }
        for (auto* family : families) {
            (void)engine->DestroyColumnFamilyHandle(family);
        }
        // A database whose log failed a write reports it here, and nothing is lost: the log holds
        // every write that was answered as done.
        (void)engine->Close();
    }

    // Asks the engine's environment, so that a test's file system can report a full disk too.
    bool short_of_space() {
        std::uint64_t free = 0;
        rocksdb::Env* env = environment ? environment.get() : rocksdb::Env::Default();
        return env->GetFreeSpace(folder, &free).ok() && free < kFreeSpaceMargin;
    }
};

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
    state->faults = std::make_shared<FaultReport>(state->folder);

    rocksdb::DBOptions options;
    options.create_if_missing = true;
    options.create_missing_column_families = true;
    if (state->environment) {
        options.env = state->environment.get();
    }
    options.write_buffer_manager = process_budget().write_buffers;
    options.manifest_preallocation_size = kManifestPreallocation;
    options.info_log = engine_log(state->folder);
    options.listeners.push_back(background_fault_listener(state->faults));

    std::vector<rocksdb::ColumnFamilyDescriptor> descriptors(families.begin(), families.end());
    rocksdb::DB* engine = nullptr;
    rocksdb::Status status =
        rocksdb::DB::Open(options, state->folder, descriptors, &state->families, &engine);
    if (!status.ok()) {
        return std::unexpected(status);
    }
    state->engine.reset(engine);
    return Database(std::move(state));
}

rocksdb::DB& Database::engine() const {
    return *state_->engine;
}

rocksdb::ColumnFamilyHandle* Database::family(std::size_t index) const {
    return state_->families[index];
}

rocksdb::Status Database::write(rocksdb::WriteBatch& batch, Durability durability) {
    rocksdb::Status status;
    if (state_->short_of_space()) {
        status = rocksdb::Status::NoSpace("less than " + std::to_string(kFreeSpaceMargin >> 20) +
                                          " MB free in " + state_->folder);
    } else {
        rocksdb::WriteOptions options;
        options.sync = durability == Durability::synced;
        status = state_->engine->Write(options, &batch);
    }
    if (status.ok()) {
        state_->faults->write_succeeded();
    } else {
        state_->faults->write_failed(status);
    }
    return status;
}

}  // namespace talyx::runtime::database
