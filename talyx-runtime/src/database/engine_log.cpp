/*
 * Passes the storage engine's messages of warning level and above to the process's log, each
 * prefixed with the database folder.
 */
#include "database/engine_log.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include <talyx/runtime/log.hpp>

namespace talyx::runtime::database {

namespace {

class EngineLog final : public rocksdb::Logger {
  public:
    explicit EngineLog(std::string folder)
        : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL), folder_(std::move(folder)) {}

    using rocksdb::Logger::Logv;
    void Logv(const char* format, va_list arguments) override {
        std::array<char, 512> line{};
        const int length = std::vsnprintf(line.data(), line.size(), format, arguments);
        if (length < 0) {
            return;
        }
        // vsnprintf returns the length the whole message needs, not what it wrote: a 600-byte
        // message gives 600, while the buffer holds 511 bytes and the terminator. The cap keeps
        // the view inside the buffer.
        std::string_view text(line.data(), std::min<std::size_t>(length, line.size() - 1));
        TALYX_DEBUG("talyx_runtime::database", "{}: {}", folder_, text);
    }

  private:
    const std::string folder_;
};

}  // namespace

std::shared_ptr<rocksdb::Logger> engine_log(std::string folder) {
    return std::make_shared<EngineLog>(std::move(folder));
}

}  // namespace talyx::runtime::database
