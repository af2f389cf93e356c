#pragma once

#include <nlohmann/json.hpp>

#include <talyx/guard/guard_alert.hpp>
#include <talyx/guard/network_guard.hpp>

namespace talyx::guard {

// The JSON forms of the views: keys in declaration order, kinds and levels by variant name,
// signature and public key as arrays of byte values.
nlohmann::ordered_json to_json(const GuardAlert& alert);
nlohmann::ordered_json to_json(const GuardStatus& status);

}  // namespace talyx::guard
