#pragma once

#include <memory>

#include <rocksdb/cache.h>
#include <rocksdb/write_buffer_manager.h>

namespace talyx::runtime::database {

// What every database of the process draws on: one allowance for the buffers of writes not yet
// flushed, so that the chain may use most of it while the other stores are idle, and one cache
// of table blocks.
struct Budget {
    std::shared_ptr<rocksdb::WriteBufferManager> write_buffers;
    std::shared_ptr<rocksdb::Cache> block_cache;
};

const Budget& process_budget();

}  // namespace talyx::runtime::database
