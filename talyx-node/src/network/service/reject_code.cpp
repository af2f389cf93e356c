/*
 * Turns a refusal of a transaction or a block into one reject code. Each function visits the
 * refusal's variant with a set of lambdas and, for some alternatives, looks one level deeper at
 * the inner error. Whatever is not singled out becomes invalid, so a new kind of error still
 * compiles and gets that code.
 */
#include <variant>

#include <talyx/node/network/reject_code.hpp>

#include "overloaded.hpp"

namespace talyx::node::network {

namespace {

namespace validation = consensus::validation_error;

}  // namespace

RejectCode tx_reject_code(const NodeError& refusal) {
    // The order of the lambdas does not matter: for an alternative named by one of them, overload
    // resolution prefers that lambda to the generic one, which is a template.
    return std::visit(Overloaded{
                          [](const node_error::Validation& error) {
                              const consensus::ValidationError& inner = error.inner;
                              if (inner.is<validation::DuplicateInput>()) {
                                  return RejectCode::duplicate;
                              }
                              if (inner.is<validation::FeeTooLow>() ||
                                  inner.is<validation::InsufficientValue>()) {
                                  return RejectCode::insufficient_fee;
                              }
                              return inner.is<validation::DustOutput>() ? RejectCode::dust
                                                                        : RejectCode::invalid;
                          },
                          [](const node_error::Mempool& error) {
                              // The mempool has error types of its own, so its fee and dust
                              // refusals need their own tests to reach the same codes as those
                              // from validation.
                              const MempoolError& inner = error.inner;
                              if (inner.is<mempool_error::FeeTooLow>() ||
                                  inner.is<mempool_error::InsufficientFeeForReplacement>()) {
                                  return RejectCode::insufficient_fee;
                              }
                              return inner.is<mempool_error::DustOutput>() ? RejectCode::dust
                                                                           : RejectCode::invalid;
                          },
                          [](const auto&) { return RejectCode::invalid; },
                      },
                      refusal.variant());
}

// Fee and dust errors get no code of their own here: a validation FeeTooLow is insufficient_fee
// for a transaction but invalid for a block.
RejectCode block_reject_code(const NodeError& refusal) {
    return std::visit(
        Overloaded{
            [](const node_error::Checkpoint&) { return RejectCode::checkpoint; },
            [](const node_error::AlreadyStored&) { return RejectCode::duplicate; },
            [](const node_error::Validation& error) {
                return error.inner.is<validation::DuplicateInput>() ? RejectCode::duplicate
                                                                    : RejectCode::invalid;
            },
            [](const node_error::Consensus& error) {
                return error.inner.is<consensus::consensus_error::DuplicateTransaction>()
                           ? RejectCode::duplicate
                           : RejectCode::invalid;
            },
            [](const auto&) { return RejectCode::invalid; },
        },
        refusal.variant());
}

}  // namespace talyx::node::network
