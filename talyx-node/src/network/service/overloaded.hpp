#pragma once

namespace talyx::node::network {

// One visitor from several lambdas, for std::visit.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace talyx::node::network
