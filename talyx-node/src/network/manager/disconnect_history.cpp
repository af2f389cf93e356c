/*
 * Counts the recent disconnects of each IP address and reports when there are enough for a ban.
 * disconnected() finds or makes the entry through entry_of(), drops times that have left kWindow,
 * then stores the new time or reports the limit. entries_ must stay sorted by address, as the
 * lookups are binary searches.
 */
#include <algorithm>

#include <talyx/node/network/disconnect_history.hpp>

namespace talyx::node::network {

namespace {

auto address_of = [](const auto& entry) -> const IpAddress& { return entry.ip; };

}  // namespace

bool DisconnectHistory::disconnected(const IpAddress& ip, TimePoint now) {
    Entry& entry = entry_of(ip, now);
    // Times are stored oldest first, so everything from the first recent one onward is kept and
    // moved to the front.
    const auto recent = std::ranges::find_if(entry.times.begin(), entry.times.begin() + entry.count,
                                             [&](TimePoint at) { return now - at < kWindow; });
    const auto kept =
        std::ranges::copy(recent, entry.times.begin() + entry.count, entry.times.begin());
    entry.count = static_cast<std::size_t>(kept.out - entry.times.begin());
    // The present disconnect counts too: were the limit 3, two would be stored and the third would
    // return true. The entry is then erased, so counting starts afresh.
    if (entry.count + 1 < kDisconnectsBeforeBan) {
        entry.times[entry.count++] = now;
        return false;
    }
    entries_.erase(std::ranges::lower_bound(entries_, ip, {}, address_of));
    return true;
}

DisconnectHistory::Entry& DisconnectHistory::entry_of(const IpAddress& ip, TimePoint now) {
    auto found = std::ranges::lower_bound(entries_, ip, {}, address_of);
    if (found != entries_.end() && found->ip == ip) {
        return *found;
    }
    // A full table first loses addresses with no disconnect inside the window, then, if still
    // full, the one whose last disconnect is oldest.
    if (entries_.size() >= kMaxAddresses) {
        std::erase_if(entries_, [&](const Entry& entry) { return now - entry.last() >= kWindow; });
        if (entries_.size() >= kMaxAddresses) {
            entries_.erase(std::ranges::min_element(entries_, {}, &Entry::last));
        }
        // Erasing shifts the entries, so the insertion point is looked up again.
        found = std::ranges::lower_bound(entries_, ip, {}, address_of);
    }
    return *entries_.insert(found, Entry{ip});
}

}  // namespace talyx::node::network
