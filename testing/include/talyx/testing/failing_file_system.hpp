/*
 * Wraps the real file system and charges appended bytes to one budget that its open files share.
 * Each Append or PositionedAppend takes its size from the budget first and reaches the real file
 * only if the budget covers it. The first write it cannot cover turns the budget negative, and
 * that sign is what NewWritableFile and refused() look at until heal or another fail_after. Other
 * calls, such as reads and renames, go straight to the real file system.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <rocksdb/file_system.h>

namespace talyx::testing {

// The real file system, but a disk that fills up or turns read-only: once `fail_after` has let
// its bytes through, every later write of file contents, and every new file, fails the way the
// kernel's would, until `heal`. The free space it reports is set apart, so a test can fail writes
// while the engine still believes there is room, as when another program takes the space.
class FailingFileSystem : public rocksdb::FileSystemWrapper {
  public:
    enum class Failure { no_space, read_only };

    FailingFileSystem() : rocksdb::FileSystemWrapper(rocksdb::FileSystem::Default()) {}

    const char* Name() const override { return "FailingFileSystem"; }

    // The kind is stored before the budget, so a writer that runs out under the new budget reports
    // the new kind.
    void fail_after(std::int64_t bytes, Failure failure) {
        failure_ = failure;
        allowed_ = bytes;
    }
    // Files opened before the failure write again too, since they ask this object on every append.
    void heal() { allowed_ = kUnlimited; }
    void report_free_space(std::uint64_t bytes) { free_space_ = bytes; }
    // Whether a write has been refused since the last heal.
    bool refused() const { return allowed_ < 0; }

    rocksdb::IOStatus NewWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                      std::unique_ptr<rocksdb::FSWritableFile>* file,
                                      rocksdb::IODebugContext* debug) override {
        // Zero still passes: after fail_after(0) a file can be created, and its first non-empty
        // append is the one refused.
        if (allowed_ < 0) {
            return error();
        }
        auto status = target()->NewWritableFile(name, options, file, debug);
        if (status.ok()) {
            *file = std::make_unique<File>(std::move(*file), *this);
        }
        return status;
    }

    rocksdb::IOStatus ReopenWritableFile(const std::string& name,
                                         const rocksdb::FileOptions& options,
                                         std::unique_ptr<rocksdb::FSWritableFile>* file,
                                         rocksdb::IODebugContext* debug) override {
        auto status = target()->ReopenWritableFile(name, options, file, debug);
        if (status.ok()) {
            *file = std::make_unique<File>(std::move(*file), *this);
        }
        return status;
    }

    rocksdb::IOStatus GetFreeSpace(const std::string&, const rocksdb::IOOptions&,
                                   std::uint64_t* free, rocksdb::IODebugContext*) override {
        *free = free_space_;
        return rocksdb::IOStatus::OK();
    }

  private:
    // A marker rather than a budget: take() does not subtract from it, so writes on a healthy disk
    // do not wear it down.
    static constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

    // Refers back to the file system that made it, which must therefore outlive its open files.
    class File : public rocksdb::FSWritableFileOwnerWrapper {
      public:
        File(std::unique_ptr<rocksdb::FSWritableFile> file, FailingFileSystem& owner)
            : rocksdb::FSWritableFileOwnerWrapper(std::move(file)), owner_(owner) {}

        rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                                 rocksdb::IODebugContext* debug) override {
            if (!owner_.take(data.size())) {
                return owner_.error();
            }
            return target()->Append(data, options, debug);
        }
        // Goes through the plain overload so that the bytes are charged once; the verification
        // info is dropped on the way.
        rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                                 const rocksdb::DataVerificationInfo&,
                                 rocksdb::IODebugContext* debug) override {
            return Append(data, options, debug);
        }
        rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, std::uint64_t offset,
                                           const rocksdb::IOOptions& options,
                                           rocksdb::IODebugContext* debug) override {
            if (!owner_.take(data.size())) {
                return owner_.error();
            }
            return target()->PositionedAppend(data, offset, options, debug);
        }
        rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, std::uint64_t offset,
                                           const rocksdb::IOOptions& options,
                                           const rocksdb::DataVerificationInfo&,
                                           rocksdb::IODebugContext* debug) override {
            return PositionedAppend(data, offset, options, debug);
        }

      private:
        FailingFileSystem& owner_;
    };

    // A refused write is still charged, and none of it is written, not even the part that would
    // fit. With 100 bytes allowed, a write of 60 leaves 40, the next of 60 leaves -20 and is
    // refused, and then even a single byte is refused at -21.
    bool take(std::size_t bytes) {
        if (allowed_.load() == kUnlimited) {
            return true;
        }
        return (allowed_ -= static_cast<std::int64_t>(bytes)) >= 0;
    }

    rocksdb::IOStatus error() const {
        if (failure_ == Failure::no_space) {
            return rocksdb::IOStatus::NoSpace("While appending to file", "No space left on device");
        }
        return rocksdb::IOStatus::IOError("While appending to file", "Read-only file system");
    }

    // Atomic because the engine may write from its own threads while the test changes the
    // settings.
    std::atomic<std::int64_t> allowed_{kUnlimited};
    std::atomic<Failure> failure_{Failure::no_space};
    std::atomic<std::uint64_t> free_space_{std::uint64_t{1} << 40};
};

}  // namespace talyx::testing
