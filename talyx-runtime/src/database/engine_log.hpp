#pragma once

#include <memory>
#include <string>

#include <rocksdb/env.h>

namespace talyx::runtime::database {

// The storage engine's own messages, as debug events of the process's log instead of a file in
// the database folder: a log file that fails a write on a full disk takes the process down at
// its next line, and the operator is told of write failures once, by the database itself.
std::shared_ptr<rocksdb::Logger> engine_log(std::string folder);

}  // namespace talyx::runtime::database
