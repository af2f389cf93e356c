#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talyx::node::community {

// The chat's moderation: nothing when the text may be posted, else the reason it may not. The
// text is lowercased in full first, so neither rule can be dodged by letter case.
std::optional<std::string> check_chat_text(std::string_view text);

// The voter address of the votes this node casts itself when a message fails moderation.
std::string_view local_moderator_id();

}  // namespace talyx::node::community
