#include "server/connection_table.hpp"

#include <utility>

#include "pipeline/loopback.hpp"

namespace talyx::rpc {

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::uint64_t id)
    : table_(std::move(table)), id_(id) {}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : table_(std::move(other.table_)), id_(other.id_) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
    ConnectionSlot moved(std::move(other));
    std::swap(table_, moved.table_);
    std::swap(id_, moved.id_);
    return *this;
}

ConnectionSlot::~ConnectionSlot() {
    if (table_) {
        table_->remove(id_);
    }
}

void ConnectionSlot::waiting() {
    table_->progressed(id_);
}

bool ConnectionSlot::reading() {
    return table_->progressed(id_);
}

bool ConnectionSlot::handling() {
    return table_->handling(id_);
}

void ConnectionSlot::streaming() {
    table_->streaming(id_);
}

std::shared_ptr<ConnectionTable> ConnectionTable::create(const ConnectionLimits& limits) {
    return std::shared_ptr<ConnectionTable>(new ConnectionTable(limits));
}

ConnectionTable::ConnectionTable(const ConnectionLimits& limits)
    : max_connections_(limits.max_connections),
      max_per_address_(limits.max_per_address),
      max_per_loopback_address_(limits.max_per_loopback_address) {}

std::optional<ConnectionSlot> ConnectionTable::admit(const boost::asio::ip::address& client) {
    const auto address = without_ipv4_mapping(client);
    std::optional<runtime::async::TaskHandle<void>> reclaimed;
    std::uint64_t id = 0;
    {
        std::lock_guard held(mutex_);
        auto found = per_address_.find(address);
        const std::size_t holding = found == per_address_.end() ? 0 : found->second;
        if (holding >= (is_loopback(address) ? max_per_loopback_address_ : max_per_address_)) {
            return std::nullopt;
        }
        if (plain_ >= max_connections_) {
            if (reclaimable_.empty()) {
                return std::nullopt;
            }
            reclaimed = reclaim_least_progressed();
        }
        id = next_id_++;
        const auto mark = next_mark_++;
        entries_.emplace(id, Entry{.client = address, .progressed = mark});
        reclaimable_.emplace(mark, id);
        ++plain_;
        ++per_address_[address];
    }
    // Stopping only asks the task's strand to cancel it, but needs no lock of ours either way.
    if (reclaimed) {
        reclaimed->abort();
    }
    return ConnectionSlot(shared_from_this(), id);
}

void ConnectionTable::attach(std::uint64_t id, runtime::async::TaskHandle<void> task) {
    {
        std::lock_guard held(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end()) {
            return;
        }
        if (found->second.state != State::reclaimed) {
            found->second.task.emplace(std::move(task));
            return;
        }
    }
    task.abort();
}

void ConnectionTable::abort_all() {
    std::lock_guard held(mutex_);
    for (const auto& [id, entry] : entries_) {
        if (entry.task) {
            entry.task->abort();
        }
    }
}

std::size_t ConnectionTable::plain_connections() const {
    std::lock_guard held(mutex_);
    return plain_;
}

std::size_t ConnectionTable::held_by(const boost::asio::ip::address& client) const {
    std::lock_guard held(mutex_);
    auto found = per_address_.find(without_ipv4_mapping(client));
    return found == per_address_.end() ? 0 : found->second;
}

bool ConnectionTable::progressed(std::uint64_t id) {
    std::lock_guard held(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.state == State::reclaimed) {
        return false;
    }
    if (found->second.state != State::streaming) {
        mark_progress(found->second);
    }
    return true;
}

bool ConnectionTable::handling(std::uint64_t id) {
    std::lock_guard held(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.state == State::reclaimed) {
        return false;
    }
    if (found->second.state == State::reclaimable) {
        park(found->second);
        found->second.state = State::handling;
    }
    return true;
}

void ConnectionTable::streaming(std::uint64_t id) {
    std::lock_guard held(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.state == State::reclaimed ||
        found->second.state == State::streaming) {
        return;
    }
    if (found->second.state == State::reclaimable) {
        park(found->second);
    }
    found->second.state = State::streaming;
    --plain_;
}

void ConnectionTable::remove(std::uint64_t id) {
    std::lock_guard held(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    uncount(found->second);
    entries_.erase(found);
}

void ConnectionTable::mark_progress(Entry& entry) {
    auto node = entry.state == State::reclaimable ? reclaimable_.extract(entry.progressed)
                                                  : std::move(entry.parked);
    entry.progressed = next_mark_++;
    node.key() = entry.progressed;
    reclaimable_.insert(std::move(node));
    entry.state = State::reclaimable;
}

void ConnectionTable::park(Entry& entry) {
    entry.parked = reclaimable_.extract(entry.progressed);
}

void ConnectionTable::uncount(const Entry& entry) {
    if (entry.state == State::reclaimed) {
        return;
    }
    if (entry.state == State::reclaimable) {
        reclaimable_.erase(entry.progressed);
    }
    if (entry.state != State::streaming) {
        --plain_;
    }
    auto holding = per_address_.find(entry.client);
    if (holding != per_address_.end() && --holding->second == 0) {
        per_address_.erase(holding);
    }
}

std::optional<runtime::async::TaskHandle<void>> ConnectionTable::reclaim_least_progressed() {
    auto& entry = entries_.at(reclaimable_.begin()->second);
    uncount(entry);
    entry.state = State::reclaimed;
    return std::exchange(entry.task, std::nullopt);
}

}  // namespace talyx::rpc
