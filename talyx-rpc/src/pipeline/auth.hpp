#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <talyx/primitives/sha256.hpp>
#include <talyx/rpc/http_message.hpp>

namespace talyx::rpc {

// The token after "Bearer " in the first Authorization header, when that header is well formed.
std::optional<std::string_view> bearer_token(const HttpRequest& request);

// The configured Bearer token. Digests are compared, over all their bytes, so neither the
// position of a first difference nor the token's length shows in the time taken.
class TokenCheck {
  public:
    explicit TokenCheck(std::string_view token);

    // Nothing when the request presents the token, else the 401 answer.
    std::optional<HttpResponse> refuse(const HttpRequest& request) const;

  private:
    primitives::sha256::Digest digest_;
};

}  // namespace talyx::rpc
