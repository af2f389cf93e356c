#include "mempool/snapshot.hpp"

#include <fmt/format.h>

#include <talyx/primitives/encoding.hpp>

namespace talyx::node::snapshot {

namespace {

using primitives::record::Reader;

// A stored count is never trusted: the list reader reserves at most 1 MiB of entries ahead of
// the data, which must stay within the 4,854 entries a snapshot may pre-allocate.
static_assert(Reader::kMaxReservation / sizeof(StoredEntry) <= 4'854);

Reader::Result<StoredEntry> decode_entry(Reader& in) {
    StoredEntry entry;
    TALYX_TRY(entry.tx, primitives::encoding::decode_transaction(in));
    TALYX_TRY(entry.fee, in.varint64());
    return entry;
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const MempoolEntry* const> entries) {
    std::vector<std::uint8_t> bytes;
    primitives::record::Writer out(bytes);
    out.count(entries.size());
    for (const MempoolEntry* entry : entries) {
        primitives::encoding::encode_transaction(out, entry->tx);
        out.varint(entry->fee);
    }
    return bytes;
}

std::expected<std::vector<StoredEntry>, primitives::record::RecordDecodeError> decode(
    std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    TALYX_TRY(auto entries, in.list<StoredEntry>(decode_entry));
    if (!in.remaining().empty()) {
        return std::unexpected(primitives::record::decode_error::OtherString{
            fmt::format("trailing bytes after the last entry: {}", in.remaining().size())});
    }
    return entries;
}

}  // namespace talyx::node::snapshot
