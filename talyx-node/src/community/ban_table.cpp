/*
 * Holds each ban twice, by address for lookup and by end for sweeping, and changes both together.
 */
#include "community/ban_table.hpp"

namespace talyx::node::community {

bool BanTable::is_banned(const std::string& address, Instant now) {
    auto entry = until_.find(address);
    if (entry == until_.end()) {
        return false;
    }
    // A ban ending exactly at `now` is over.
    if (entry->second > now) {
        return true;
    }
    remove(entry);
    return false;
}

void BanTable::apply(const std::string& address, Instant until, Instant now) {
    // The old end must leave the ordered set too; this also frees a slot, so renewing a ban in a
    // full table evicts nobody else's.
    if (auto entry = until_.find(address); entry != until_.end()) {
        remove(entry);
    }
    while (!by_end_.empty() && by_end_.begin()->first <= now) {
        remove(until_.find(by_end_.begin()->second));
    }
    while (!by_end_.empty() && until_.size() >= capacity_) {
        remove(until_.find(by_end_.begin()->second));
    }
    until_.emplace(address, until);
    by_end_.emplace(until, address);
}

void BanTable::remove(std::unordered_map<std::string, Instant>::iterator entry) {
    // The set goes first, as its key is read from the map entry.
    by_end_.erase({entry->second, entry->first});
    until_.erase(entry);
}

}  // namespace talyx::node::community
