/*
 * Stores path parameters in the order added; lookup is a linear scan that returns the first of
 * equal names.
 */
#include <talyx/rpc/route.hpp>

namespace talyx::rpc {

void PathParams::add(std::string name, std::string value) {
    values_.emplace_back(std::move(name), std::move(value));
}

const std::string* PathParams::find(std::string_view name) const {
    for (const auto& [key, value] : values_) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

}  // namespace talyx::rpc
