/*
 * Hands out the process-wide budgets, built on the first call.
 */
#include <talyx/node/network/peer_budgets.hpp>

namespace talyx::node::network {

const NodeBudgets& node_budgets() {
    static const NodeBudgets budgets;
    return budgets;
}

}  // namespace talyx::node::network
