#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <talyx/node/community/community_service.hpp>

namespace talyx::node::community {

// The addresses barred from the chat and until when, also ordered by their end.
class BanTable {
  public:
    explicit BanTable(std::size_t capacity) : capacity_(capacity) {}

    // Whether the address is barred at `now`; a ban that has run out is removed.
    bool is_banned(const std::string& address, Instant now);
    // Bars the address until `until`, replacing its earlier ban. Expired bans are swept first;
    // when still full, the ban that ends soonest gives way.
    void apply(const std::string& address, Instant until, Instant now);

    std::size_t size() const { return until_.size(); }

  private:
    void remove(std::unordered_map<std::string, Instant>::iterator entry);

    std::size_t capacity_;
    std::unordered_map<std::string, Instant> until_;
    std::set<std::pair<Instant, std::string>> by_end_;
};

}  // namespace talyx::node::community
