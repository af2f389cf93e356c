/*
 * Keeps the books on the server's connections under one mutex and picks which to close when places
 * or the answer budget run out. admit() hands out a slot whose calls move its entry between states
 * and whose destruction removes it. The tiers receiving_, steady_ and sending_ hold the
 * connections that may be reclaimed, lowest key first; those handling or streaming are in none.
 * Requests handled in turn wait in queue_ until their estimated answer fits. A reclaimed entry
 * leaves the connection counts at once, but its answer bytes stay counted until its slot goes.
 */
#include "server/connection_table.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "pipeline/loopback.hpp"

namespace talyx::rpc {

namespace {

// Until a route has given an answer, its first requests each count half the budget: two at most
// are built side by side before their size is known.
constexpr std::size_t kUnknownAnswerShare = 2;

// Gives a time as a key for the steady tier, so that its map sorts by deadline.
std::uint64_t nanoseconds_of(std::chrono::steady_clock::time_point time) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

}  // namespace

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::uint64_t id)
    : table_(std::move(table)), id_(id) {}

// Moving empties the other slot's table pointer, so only one of the two removes the entry.
ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : table_(std::move(other.table_)), id_(other.id_) {}

// The entry this slot held before ends up in the local, whose destructor removes it on return.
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
    table_->waiting(id_);
}

// False here and from the other calls that return bool means the entry was reclaimed or is gone,
// so the caller should stop serving.
bool ConnectionSlot::reading() {
    return table_->reading(id_);
}

bool ConnectionSlot::receiving_body(std::size_t bytes) {
    return table_->receiving_body(id_, bytes);
}

bool ConnectionSlot::handling() {
    return table_->handling(id_);
}

boost::asio::awaitable<TurnTaken> ConnectionSlot::handling_in_turn(std::string_view route) {
    co_return co_await table_->handling_in_turn(id_, route);
}

void ConnectionSlot::built(std::size_t bytes) {
    table_->built(id_, bytes);
}

bool ConnectionSlot::sending(std::size_t held_bytes) {
    return table_->sending(id_, held_bytes);
}

bool ConnectionSlot::took() {
    return table_->took(id_);
}

void ConnectionSlot::streaming() {
    table_->streaming(id_);
}

std::shared_ptr<ConnectionTable> ConnectionTable::create(const ConnectionLimits& limits,
                                                         Clock clock) {
    return std::shared_ptr<ConnectionTable>(new ConnectionTable(limits, std::move(clock)));
}

// A rate of zero is raised to one, since receiving_body() divides by it.
ConnectionTable::ConnectionTable(const ConnectionLimits& limits, Clock clock)
    : max_connections_(limits.max_connections),
      max_per_address_(limits.max_per_address),
      max_per_loopback_address_(limits.max_per_loopback_address),
      steady_body_bytes_per_second_(
          std::max<std::uint64_t>(1, limits.steady_body_bytes_per_second)),
      steady_body_window_(limits.steady_body_window),
      max_answer_bytes_held_(limits.max_answer_bytes_held),
      clock_(std::move(clock)) {}

// Takes a place for a new client, reclaiming another connection if all plain places are held. The
// address limit is checked first, so a client at its own limit cannot push others out. IPv4-mapped
// addresses count together with their plain form.
std::optional<ConnectionSlot> ConnectionTable::admit(const boost::asio::ip::address& client) {
    const auto address = without_ipv4_mapping(client);
    std::optional<runtime::async::TaskHandle<void>> reclaimed;
    std::uint64_t id = 0;
    {
        // Declared before the lock, so it is destroyed only after the mutex is released; the same
        // order is kept wherever waiters are woken.
        Woken woken;
        std::lock_guard held(mutex_);
        auto found = per_address_.find(address);
        const std::size_t holding = found == per_address_.end() ? 0 : found->second;
        if (holding >= (is_loopback(address) ? max_per_loopback_address_ : max_per_address_)) {
            return std::nullopt;
        }
        if (plain_ >= max_connections_) {
            const auto victim = least_progressed();
            if (!victim) {
                return std::nullopt;
            }
            reclaimed = reclaim(*victim, woken);
            wake_head(woken);
        }
        id = next_id_++;
        // One mark serves as both progress and tier key, which makes the newcomer the last of the
        // receiving tier to be reclaimed.
        const auto mark = next_mark_++;
        entries_.emplace(id, Entry{.client = address, .progressed = mark, .key = mark});
        receiving_.emplace(mark, id);
        ++plain_;
        ++per_address_[address];
    }
    // Stopping only asks the task's strand to cancel it, but needs no lock of ours either way.
    if (reclaimed) {
        reclaimed->abort();
    }
    return ConnectionSlot(shared_from_this(), id);
}

// Reclaims one connection without admitting another. False means that none is in a tier, as when
// all are handling or streaming.
bool ConnectionTable::make_room() {
    std::optional<runtime::async::TaskHandle<void>> reclaimed;
    {
        Woken woken;
        std::lock_guard held(mutex_);
        const auto victim = least_progressed();
        if (!victim) {
            return false;
        }
        reclaimed = reclaim(*victim, woken);
        wake_head(woken);
    }
    if (reclaimed) {
        reclaimed->abort();
    }
    return true;
}

// The slot exists before its task is known here, so the entry may be reclaimed in between.
// reclaim() then had no task to hand back, and the abort falls to this call.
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

// Entries stay in the table until their slots go. Reclaimed ones are passed over, as their task
// was already handed out.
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

// Includes reclaimed connections, whose answers are held until their tasks end.
std::size_t ConnectionTable::answer_bytes_held() const {
    std::lock_guard held(mutex_);
    return answer_bytes_ + reclaimed_answer_bytes_;
}

std::size_t ConnectionTable::waiting_turns() const {
    std::lock_guard held(mutex_);
    return queue_.size();
}

bool ConnectionTable::reading(std::uint64_t id) {
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (!entry) {
        return false;
    }
    if (entry->state != State::streaming) {
        progress_to(*entry, State::receiving);
    }
    return true;
}

// Marks the connection as between requests: the last answer no longer counts, which may let the
// head of the queue start.
void ConnectionTable::waiting(std::uint64_t id) {
    Woken woken;
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (!entry || entry->state == State::streaming) {
        return;
    }
    if (entry->answer_bytes > 0) {
        answer_bytes_ -= std::exchange(entry->answer_bytes, 0);
        wake_head(woken);
    }
    progress_to(*entry, State::receiving);
}

bool ConnectionTable::receiving_body(std::uint64_t id, std::size_t bytes) {
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (!entry) {
        return false;
    }
    if (entry->state == State::streaming) {
        return true;
    }
    const auto now = clock_();
    // Bytes become time at the steady rate: at the default 16384 bytes a second, 4096 bytes buy
    // 250 ms. Multiplying before dividing keeps the fraction.
    const auto bought = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(bytes * 1'000'000'000 / steady_body_bytes_per_second_));
    // Credit adds to what is left, or starts from now if it has lapsed, and is capped: 128 KiB
    // would buy 8 s, but with the default window only 4 s count.
    entry->steady_until =
        std::min(std::max(entry->steady_until, now) + bought, now + steady_body_window_);
    progress_to(*entry, entry->steady_until > now ? State::steady : State::receiving);
    return true;
}

bool ConnectionTable::handling(std::uint64_t id) {
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (!entry) {
        return false;
    }
    if (entry->state != State::streaming) {
        // Credit earned by this body must not protect the connection while it reads its next
        // request.
        entry->steady_until = {};
        move_to(*entry, State::handling);
    }
    return true;
}

// Waits first come, first served until the budget has room for the route's estimated answer. Each
// pass looks the entry up again, since it may have been reclaimed or removed while the lock was
// free. The ticket is taken once, so being woken without room does not cost the place in the
// queue.
boost::asio::awaitable<TurnTaken> ConnectionTable::handling_in_turn(std::uint64_t id,
                                                                    std::string_view route) {
    const auto executor = co_await boost::asio::this_coro::executor;
    bool waited = false;
    // Wakes the head once the oldest reader may be reclaimed for it; made only if need be.
    std::optional<boost::asio::steady_timer> recheck;
    while (true) {
        std::optional<runtime::async::TaskHandle<void>> reclaimed;
        {
            Woken woken;
            std::unique_lock held(mutex_);
            auto* entry = live(id);
            if (!entry) {
                co_return TurnTaken::reclaimed;
            }
            if (entry->state != State::queued) {
                entry->route = route;
                entry->ticket = next_ticket_++;
                queue_.emplace(entry->ticket, id);
                progress_to(*entry, State::queued);
            }
            const auto turn = take_turn(id, *entry, woken, reclaimed);
            if (turn.started) {
                co_return waited ? TurnTaken::after_waiting : TurnTaken::at_once;
            }
            if (!reclaimed) {
                if (!entry->turn) {
                    entry->turn = std::make_unique<runtime::async::detail::WaitQueue>(mutex_);
                }
                if (turn.recheck_in) {
                    if (!recheck) {
                        recheck.emplace(executor);
                    }
                    recheck->expires_after(*turn.recheck_in);
                    recheck->async_wait(
                        [table = shared_from_this(), id](boost::system::error_code error) {
                            if (!error) {
                                table->wake(id);
                            }
                        });
                }
                waited = true;
                co_await entry->turn->wait(held);
                // Another wake may have come first; the old timer must not wake a later wait.
                if (recheck) {
                    recheck->cancel();
                }
                continue;
            }
        }
        // Its answer counts until its task lets it go, which wakes the head again.
        reclaimed->abort();
    }
}

// Replaces the estimate by the real size and remembers the route's largest answer. With the
// default 64 MiB budget, a first answer of 3 MiB was counted as 32 MiB, so 29 MiB come free and
// the head is woken.
void ConnectionTable::built(std::uint64_t id, std::size_t bytes) {
    Woken woken;
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (!entry || entry->state != State::handling) {
        return;
    }
    if (!entry->route.empty()) {
        auto& largest = largest_answers_[entry->route];
        largest = std::max(largest, bytes);
    }
    const auto estimate = std::exchange(entry->answer_bytes, bytes);
    answer_bytes_ = answer_bytes_ - estimate + bytes;
    if (bytes < estimate) {
        wake_head(woken);
    }
}

// Called by the recheck timer. It goes by id, so a connection that has gone meanwhile is simply
// not found.
void ConnectionTable::wake(std::uint64_t id) {
    Woken woken;
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (entry && entry->turn && !entry->turn->empty()) {
        entry->turn->wake_front(woken);
    }
}

bool ConnectionTable::sending(std::uint64_t id, std::size_t held_bytes) {
    Woken woken;
    std::unique_lock held(mutex_);
    auto* entry = live(id);
    if (!entry) {
        return false;
    }
    if (entry->state == State::streaming) {
        return true;
    }
    const auto before = std::exchange(entry->answer_bytes, held_bytes);
    answer_bytes_ = answer_bytes_ - before + held_bytes;
    entry->took_at = clock_();
    progress_to(*entry, State::sending);
    // Fewer bytes may make room, and a sender may be reclaimed for the head once its client
    // stops taking them: the head sets its clock by it.
    wake_head(woken);
    // The newest answer stays: one alone over the budget is still sent. A reader that took bytes
    // lately keeps its answer too: answers handled in turn never pass the budget by their own
    // estimates, so only a route with small answers sent to slow readers can come here.
    const auto now = entry->took_at;
    // Took-at times and marks are renewed together, so the first sender is also the one idle
    // longest and no other need be checked. The conditions are read afresh after each abort, as
    // other threads may have changed the table.
    while (answer_bytes_ > max_answer_bytes_held_ && !sending_.empty() &&
           sending_.begin()->second != id &&
           now - entries_.at(sending_.begin()->second).took_at >= reader_grace) {
        if (auto reclaimed = reclaim(sending_.begin()->second, woken)) {
            held.unlock();
            reclaimed->abort();
            reclaimed.reset();
            held.lock();
        }
    }
    return true;
}

// Renews both the mark and the time, moving this sender behind the others in line to be reclaimed.
bool ConnectionTable::took(std::uint64_t id) {
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (!entry) {
        return false;
    }
    if (entry->state == State::sending) {
        entry->took_at = clock_();
        progress_to(*entry, State::sending);
    }
    return true;
}

// Gives up the plain place but still counts against the client's address. Outside the tiers, a
// stream is not reclaimed for room.
void ConnectionTable::streaming(std::uint64_t id) {
    Woken woken;
    std::lock_guard held(mutex_);
    auto* entry = live(id);
    if (!entry || entry->state == State::streaming) {
        return;
    }
    if (entry->answer_bytes > 0) {
        answer_bytes_ -= std::exchange(entry->answer_bytes, 0);
        wake_head(woken);
    }
    move_to(*entry, State::streaming);
    --plain_;
}

void ConnectionTable::remove(std::uint64_t id) {
    Woken woken;
    std::lock_guard held(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    auto& entry = found->second;
    // Read before the entry is erased. A queued entry counts too: if it was the head, the next in
    // line must be woken to try its turn.
    const bool room = entry.answer_bytes > 0 || entry.state == State::queued;
    if (entry.state == State::reclaimed) {
        reclaimed_answer_bytes_ -= entry.answer_bytes;
    }
    uncount(entry);
    entries_.erase(found);
    if (room) {
        wake_head(woken);
    }
}

// The pointer is good only while the mutex is held, since another thread may erase the entry after
// that.
ConnectionTable::Entry* ConnectionTable::live(std::uint64_t id) {
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.state == State::reclaimed) {
        return nullptr;
    }
    return &found->second;
}

// Queued requests share the receiving tier, so a connection waiting for its turn can still be
// reclaimed.
ConnectionTable::Tier* ConnectionTable::tier(State state) {
    switch (state) {
        case State::receiving:
        case State::queued:
            return &receiving_;
        case State::steady:
            return &steady_;
        case State::sending:
            return &sending_;
        case State::handling:
        case State::streaming:
        case State::reclaimed:
            return nullptr;
    }
    return nullptr;
}

// Moves the entry's one map node from tier to tier, or parks it in the entry when the new state
// has no tier, so changing state allocates nothing. The key must be set while the node is out of
// the map.
void ConnectionTable::move_to(Entry& entry, State state) {
    auto* from = tier(entry.state);
    auto node = from ? from->extract(entry.key) : std::move(entry.parked);
    entry.state = state;
    auto* to = tier(state);
    if (!to) {
        entry.parked = std::move(node);
        return;
    }
    if (state == State::steady) {
        // Two bodies may stop being steady at the same instant; keys stay apart by a nanosecond.
        entry.key = nanoseconds_of(entry.steady_until);
        while (steady_.contains(entry.key)) {
            ++entry.key;
        }
    } else {
        entry.key = entry.progressed;
    }
    node.key() = entry.key;
    to->insert(std::move(node));
}

// A fresh mark puts the entry behind all others that are ordered by marks.
void ConnectionTable::progress_to(Entry& entry, State state) {
    entry.progressed = next_mark_++;
    move_to(entry, state);
}

void ConnectionTable::demote_expired_steady_bodies() {
    const auto now = nanoseconds_of(clock_());
    while (!steady_.empty() && steady_.begin()->first <= now) {
        // Back among the others by its last arrival.
        move_to(entries_.at(steady_.begin()->second), State::receiving);
    }
}

// Picks the lower first mark of the receiving and sending tiers: with 7 and 5, the sender goes.
// Steady keys are times and cannot be compared with marks, so steady bodies are taken only when
// both other tiers are empty.
std::optional<std::uint64_t> ConnectionTable::least_progressed() {
    demote_expired_steady_bodies();
    const bool receiving_older =
        !receiving_.empty() &&
        (sending_.empty() || receiving_.begin()->first < sending_.begin()->first);
    for (const auto* candidates : {receiving_older ? &receiving_ : &sending_, &steady_}) {
        if (!candidates->empty()) {
            return candidates->begin()->second;
        }
    }
    return std::nullopt;
}

// Does nothing for a reclaimed entry, because reclaim() has already uncounted it and remove()
// calls this again. An address is dropped at zero, so the map does not grow with past clients.
void ConnectionTable::uncount(Entry& entry) {
    if (entry.state == State::reclaimed) {
        return;
    }
    if (auto* in = tier(entry.state)) {
        in->erase(entry.key);
    }
    if (entry.state == State::queued) {
        queue_.erase(entry.ticket);
    }
    answer_bytes_ -= entry.answer_bytes;
    if (entry.state != State::streaming) {
        --plain_;
    }
    auto holding = per_address_.find(entry.client);
    if (holding != per_address_.end() && --holding->second == 0) {
        per_address_.erase(holding);
    }
}

// Starts the request if it heads the queue and fits; otherwise says when to look again or reclaims
// the oldest sender. With a 64 MiB budget and an estimate of 32, it starts at 20 MiB held but not
// at 40. At 40, the longest-idle sender is reclaimed if it has taken nothing for reader_grace; if
// not, a recheck is set for the time left.
ConnectionTable::Turn ConnectionTable::take_turn(
    std::uint64_t id, Entry& entry, Woken& woken,
    std::optional<runtime::async::TaskHandle<void>>& reclaimed) {
    if (queue_.begin()->second != id) {
        return {};
    }
    const auto estimate = estimate_of(entry.route);
    const auto held = answer_bytes_ + reclaimed_answer_bytes_;
    // One alone over the budget is still handled.
    if (held == 0 || held + estimate <= max_answer_bytes_held_) {
        queue_.erase(queue_.begin());
        entry.turn.reset();
        entry.answer_bytes = estimate;
        answer_bytes_ += estimate;
        move_to(entry, State::handling);
        // The next may fit as well.
        wake_head(woken);
        return {.started = true};
    }
    // Reclaimed answers about to be let go may already make room.
    if (sending_.empty() || answer_bytes_ + estimate <= max_answer_bytes_held_) {
        return {};
    }
    const auto oldest = sending_.begin()->second;
    const auto idle = clock_() - entries_.at(oldest).took_at;
    if (idle < reader_grace) {
        return {.recheck_in = reader_grace - idle};
    }
    reclaimed = reclaim(oldest, woken);
    return {};
}

// The largest answer seen stands for the next one, so an estimate never shrinks.
std::size_t ConnectionTable::estimate_of(std::string_view route) const {
    auto found = largest_answers_.find(route);
    return found == largest_answers_.end() ? max_answer_bytes_held_ / kUnknownAnswerShare
                                           : found->second;
}

// Only the head may start, so only it is woken. A head not yet waiting needs no wake: it checks
// the budget under the same lock before it waits.
void ConnectionTable::wake_head(Woken& woken) {
    if (queue_.empty()) {
        return;
    }
    auto& head = entries_.at(queue_.begin()->second);
    if (head.turn && !head.turn->empty()) {
        head.turn->wake_front(woken);
    }
}

// Takes the connection out of the counts and returns its task, which the caller aborts once the
// lock is released. The result is empty if no task is attached yet; attach() then does the abort.
std::optional<runtime::async::TaskHandle<void>> ConnectionTable::reclaim(std::uint64_t id,
                                                                         Woken& woken) {
    auto& entry = entries_.at(id);
    // A waiter woken finds itself reclaimed, should its task not be stopped.
    if (entry.state == State::queued && entry.turn && !entry.turn->empty()) {
        entry.turn->wake_front(woken);
    }
    // Must come before the state changes, since it finds the tier and the queue place by the old
    // state.
    uncount(entry);
    // Its answer is let go only when its task ends.
    reclaimed_answer_bytes_ += entry.answer_bytes;
    entry.state = State::reclaimed;
    return std::exchange(entry.task, std::nullopt);
}

}  // namespace talyx::rpc
