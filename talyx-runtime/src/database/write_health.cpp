#include "database/write_health.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <talyx/runtime/log.hpp>

namespace talyx::runtime::database {

namespace {

// The engine's error keeps only the system's text. Creating a file, rather than reading the mount
// options, also catches a file system that stopped writing after an error while it still reads
// as mounted "rw"; the file has no name and goes with its descriptor.
bool read_only(const std::string& folder) {
    const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == EROFS;
}

class WriteHealthListener final : public rocksdb::EventListener {
  public:
    explicit WriteHealthListener(std::shared_ptr<WriteHealth> health)
        : health_(std::move(health)) {}

    void OnBackgroundError(rocksdb::BackgroundErrorReason, rocksdb::Status* error) override {
        health_->failed(*error, error->severity() >= rocksdb::Status::Severity::kHardError);
    }

    void OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason, rocksdb::Status,
                              bool* auto_recovery) override {
        *auto_recovery = false;
    }

  private:
    std::shared_ptr<WriteHealth> health_;
};

}  // namespace

void WriteHealth::failed(const rocksdb::Status& status, bool stops_writes) {
    if (stops_writes) {
        std::lock_guard held(mutex_);
        if (!stopped_) {
            stopped_ = status;
            stopped_flag_ = true;
        }
    }
    if (failing_.exchange(true)) {
        return;
    }
    if (status.IsNoSpace()) {
        TALYX_ERROR("talyx_runtime::database",
                    "Cannot write to {}: no space left on the disk. Its writes fail until space "
                    "is freed, then resume; reads go on.",
                    folder_);
    } else if (read_only(folder_)) {
        TALYX_ERROR("talyx_runtime::database",
                    "Cannot write to {}: the file system is read-only. Its writes fail until the "
                    "node is restarted on a writable disk; reads go on.",
                    folder_);
    } else {
        TALYX_ERROR("talyx_runtime::database", "Cannot write to {}: {}. Reads go on.", folder_,
                    status.ToString());
    }
}

void WriteHealth::succeeded() {
    // One relaxed load on the usual path, where nothing failed.
    if (!failing_.load(std::memory_order_relaxed) || !failing_.exchange(false)) {
        return;
    }
    TALYX_INFO("talyx_runtime::database", "Writes to {} work again", folder_);
}

std::optional<rocksdb::Status> WriteHealth::stopped() const {
    if (!stopped_flag_.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    std::lock_guard held(mutex_);
    return stopped_;
}

void WriteHealth::reopened() {
    std::lock_guard held(mutex_);
    stopped_.reset();
    stopped_flag_ = false;
}

std::shared_ptr<rocksdb::EventListener> write_health_listener(std::shared_ptr<WriteHealth> health) {
    return std::make_shared<WriteHealthListener>(std::move(health));
}

}  // namespace talyx::runtime::database
