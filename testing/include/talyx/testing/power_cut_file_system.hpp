#pragma once

// The real file system, with a power cut that loses every byte written through it and not yet
// synced, as an operating-system crash may. Only contents are lost: creating, renaming and
// removing a file count as done at once. Appends and syncs are traced in order, so that a test
// can see what reached the disk before what.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <rocksdb/file_system.h>

namespace talyx::testing {

class PowerCutFileSystem : public rocksdb::FileSystemWrapper {
  public:
    enum class Step { append, sync };
    struct Event {
        std::string file;
        Step step;
        // The database's folder name, such as "ai_protocol".
        std::string folder() const {
            return std::filesystem::path(file).parent_path().filename().string();
        }
    };

    PowerCutFileSystem() : FileSystemWrapper(rocksdb::FileSystem::Default()) {}
    const char* Name() const override { return "PowerCutFileSystem"; }

    // The power goes at the append after the next `appends`: from then on nothing written
    // reaches the disk, and syncs no longer count.
    void lose_power_after(std::size_t appends) {
        std::lock_guard held(mutex_);
        appends_left_ = appends;
    }

    // The system writes its cache out, as it does every few seconds: all written so far is on
    // the disk.
    void write_back() {
        std::lock_guard held(mutex_);
        for (auto& [name, extent] : files_) {
            extent.synced = extent.written;
        }
    }

    // The restart after a crash, once every database on this file system is closed: each file
    // written since the last one keeps only its synced bytes, and the power is back.
    void power_cut() {
        std::lock_guard held(mutex_);
        for (const auto& [name, extent] : files_) {
            std::error_code gone;
            std::filesystem::resize_file(name, extent.synced, gone);
        }
        files_.clear();
        appends_left_.reset();
        power_lost_ = false;
    }

    std::vector<Event> trace() const {
        std::lock_guard held(mutex_);
        return trace_;
    }
    void clear_trace() {
        std::lock_guard held(mutex_);
        trace_.clear();
    }

    rocksdb::IOStatus NewWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                      std::unique_ptr<rocksdb::FSWritableFile>* file,
                                      rocksdb::IODebugContext* debug) override {
        rocksdb::IOStatus status = target()->NewWritableFile(name, options, file, debug);
        if (status.ok()) {
            std::lock_guard held(mutex_);
            files_[name] = {};
            *file = std::make_unique<File>(*this, name, std::move(*file));
        }
        return status;
    }

    rocksdb::IOStatus ReopenWritableFile(const std::string& name,
                                         const rocksdb::FileOptions& options,
                                         std::unique_ptr<rocksdb::FSWritableFile>* file,
                                         rocksdb::IODebugContext* debug) override {
        rocksdb::IOStatus status = target()->ReopenWritableFile(name, options, file, debug);
        if (status.ok()) {
            std::lock_guard held(mutex_);
            // What the file held before it was written through here is on the disk.
            if (!files_.contains(name)) {
                std::error_code absent;
                const std::uint64_t size = std::filesystem::file_size(name, absent);
                files_[name] = {absent ? 0 : size, absent ? 0 : size};
            }
            *file = std::make_unique<File>(*this, name, std::move(*file));
        }
        return status;
    }

    rocksdb::IOStatus RenameFile(const std::string& from, const std::string& to,
                                 const rocksdb::IOOptions& options,
                                 rocksdb::IODebugContext* debug) override {
        rocksdb::IOStatus status = target()->RenameFile(from, to, options, debug);
        if (status.ok()) {
            std::lock_guard held(mutex_);
            auto node = files_.extract(from);
            files_.erase(to);
            if (node) {
                node.key() = to;
                files_.insert(std::move(node));
            }
        }
        return status;
    }

    rocksdb::IOStatus DeleteFile(const std::string& name, const rocksdb::IOOptions& options,
                                 rocksdb::IODebugContext* debug) override {
        rocksdb::IOStatus status = target()->DeleteFile(name, options, debug);
        if (status.ok()) {
            std::lock_guard held(mutex_);
            files_.erase(name);
        }
        return status;
    }

  private:
    struct Extent {
        std::uint64_t written = 0;
        std::uint64_t synced = 0;
    };

    class File : public rocksdb::FSWritableFileOwnerWrapper {
      public:
        File(PowerCutFileSystem& disk, std::string name,
             std::unique_ptr<rocksdb::FSWritableFile> file)
            : FSWritableFileOwnerWrapper(std::move(file)), disk_(disk), name_(std::move(name)) {}

        rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                                 rocksdb::IODebugContext* debug) override {
            return disk_.appended(name_, std::nullopt, data.size(),
                                  target()->Append(data, options, debug));
        }
        rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                                 const rocksdb::DataVerificationInfo& verification,
                                 rocksdb::IODebugContext* debug) override {
            return disk_.appended(name_, std::nullopt, data.size(),
                                  target()->Append(data, options, verification, debug));
        }
        rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, std::uint64_t offset,
                                           const rocksdb::IOOptions& options,
                                           rocksdb::IODebugContext* debug) override {
            return disk_.appended(name_, offset, data.size(),
                                  target()->PositionedAppend(data, offset, options, debug));
        }
        rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, std::uint64_t offset,
                                           const rocksdb::IOOptions& options,
                                           const rocksdb::DataVerificationInfo& verification,
                                           rocksdb::IODebugContext* debug) override {
            return disk_.appended(
                name_, offset, data.size(),
                target()->PositionedAppend(data, offset, options, verification, debug));
        }
        rocksdb::IOStatus Truncate(std::uint64_t size, const rocksdb::IOOptions& options,
                                   rocksdb::IODebugContext* debug) override {
            return disk_.truncated(name_, size, target()->Truncate(size, options, debug));
        }
        rocksdb::IOStatus Sync(const rocksdb::IOOptions& options,
                               rocksdb::IODebugContext* debug) override {
            return disk_.synced(name_, target()->Sync(options, debug));
        }
        rocksdb::IOStatus Fsync(const rocksdb::IOOptions& options,
                                rocksdb::IODebugContext* debug) override {
            return disk_.synced(name_, target()->Fsync(options, debug));
        }

      private:
        PowerCutFileSystem& disk_;
        std::string name_;
    };

    // `offset` is absent for an append at the end.
    rocksdb::IOStatus appended(const std::string& name, std::optional<std::uint64_t> offset,
                               std::size_t size, rocksdb::IOStatus status) {
        if (!status.ok()) {
            return status;
        }
        std::lock_guard held(mutex_);
        if (appends_left_ && *appends_left_ == 0) {
            power_lost_ = true;
        } else if (appends_left_) {
            --*appends_left_;
        }
        Extent& extent = files_[name];
        extent.written = std::max(extent.written, offset.value_or(extent.written) + size);
        trace_.push_back({name, Step::append});
        return status;
    }

    rocksdb::IOStatus truncated(const std::string& name, std::uint64_t size,
                                rocksdb::IOStatus status) {
        if (status.ok()) {
            std::lock_guard held(mutex_);
            Extent& extent = files_[name];
            extent.written = size;
            extent.synced = std::min(extent.synced, size);
        }
        return status;
    }

    rocksdb::IOStatus synced(const std::string& name, rocksdb::IOStatus status) {
        if (status.ok()) {
            std::lock_guard held(mutex_);
            trace_.push_back({name, Step::sync});
            if (!power_lost_) {
                Extent& extent = files_[name];
                extent.synced = extent.written;
            }
        }
        return status;
    }

    mutable std::mutex mutex_;
    // The files written since the last power cut, by the name the engine gave.
    std::map<std::string, Extent> files_;
    std::vector<Event> trace_;
    std::optional<std::size_t> appends_left_;
    bool power_lost_ = false;
};

}  // namespace talyx::testing
