#include "database/budget.hpp"

#include <cstddef>

#include <talyx/runtime/database/database.hpp>

namespace talyx::runtime::database {

namespace {

constexpr std::size_t kWriteBufferBudget = 64u << 20;
constexpr std::size_t kBlockCacheBytes = 16u << 20;

}  // namespace

const Budget& process_budget() {
    static const Budget budget{
        // Past the allowance the database being written flushes its fullest buffer; writers are
        // never stalled, since one store's backlog must not hold up another's.
        std::make_shared<rocksdb::WriteBufferManager>(kWriteBufferBudget),
        rocksdb::NewLRUCache(kBlockCacheBytes),
    };
    return budget;
}

rocksdb::ColumnFamilyOptions family_options(std::size_t write_buffer_bytes,
                                            rocksdb::BlockBasedTableOptions table) {
    rocksdb::ColumnFamilyOptions options;
    options.write_buffer_size = write_buffer_bytes;
    table.block_cache = process_budget().block_cache;
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
    return options;
}

}  // namespace talyx::runtime::database
