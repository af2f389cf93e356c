/*
 * Declares a plain struct for each request body, with a static json_shape that requests.cpp
 * defines. Numbers start at 0 and strings start empty, so a fresh record holds no indeterminate
 * value. A member added here also needs a field entry in its shape; without one the code compiles,
 * but no JSON value reaches the member.
 */
#pragma once

// The records that the JSON bodies of the POST endpoints decode into, fields in declaration
// order; each record's shape binds its JSON names for the body reader.

#include <cstdint>
#include <string>

#include <talyx/runtime/json/record_reader.hpp>

namespace talyx::rpc {

// Each record names its shape while the record itself is still incomplete; that compiles because
// json_shape returns a reference, which does not instantiate the shape.
template <typename Record>
using RequestShape = runtime::json::RecordShape<Record>;

struct SubmitTransactionRequest {
    // Stays hex text in the record; decoding it is left to the code that uses it.
    std::string transaction_hex;
    static const RequestShape<SubmitTransactionRequest>& json_shape();
};

struct SendChatRequest {
    std::string username;
    std::string sender_address;
    std::string text;
    std::string signature;
    static const RequestShape<SendChatRequest>& json_shape();
};

struct RegisterModelRequest {
    std::string model_hash;
    std::string name;
    std::string version;
    std::string description;
    std::string registered_by;
    static const RequestShape<RegisterModelRequest>& json_shape();
};

struct RequestInferenceRequest {
    std::string model_hash;
    std::string requester;
    std::string provider;
    // Unsigned, so the member cannot hold a negative amount.
    std::uint64_t amount_sat = 0;
    static const RequestShape<RequestInferenceRequest>& json_shape();
};

struct CompleteInferenceRequest {
    std::string job_id;
    std::string result_hash;
    static const RequestShape<CompleteInferenceRequest>& json_shape();
};

struct CancelInferenceRequest {
    std::string job_id;
    static const RequestShape<CancelInferenceRequest>& json_shape();
};

struct RateModelRequest {
    // Eight bits hold 0 to 255, and the record sets no narrower scale.
    std::uint8_t rating = 0;
    std::string rater_address;  // empty when absent
    static const RequestShape<RateModelRequest>& json_shape();
};

struct AddStakeRequest {
    std::string provider;
    std::uint64_t amount_sat = 0;
    static const RequestShape<AddStakeRequest>& json_shape();
};

struct SubmitComputeJobRequest {
    std::string job_type;
    std::string model_hash;
    std::string input_hash;
    std::string requester;
    std::uint64_t fee_sat = 0;
    std::uint64_t deadline_secs = 0;
    std::uint64_t result_size_limit_bytes = 0;
    static const RequestShape<SubmitComputeJobRequest>& json_shape();
};

struct SubmitResultRequest {
    std::string job_id;
    std::string worker_address;
    std::string result_hash;
    std::uint64_t result_size_bytes = 0;
    std::uint64_t compute_time_ms = 0;
    std::string commitment_hash;
    std::string worker_signature;
    static const RequestShape<SubmitResultRequest>& json_shape();
};

struct RegisterWorkerRequest {
    std::string worker_id;
    std::uint64_t initial_stake_sat = 0;
    static const RequestShape<RegisterWorkerRequest>& json_shape();
};

struct RegisterVerifierRequest {
    std::string verifier_id;
    std::uint64_t initial_stake_sat = 0;
    static const RequestShape<RegisterVerifierRequest>& json_shape();
};

struct FileChallengeRequest {
    std::string job_id;
    std::string verifier_address;
    // A different key from the result_hash of SubmitResultRequest; a body using that name would
    // not fill this member.
    std::string challenger_result_hash;
    std::string commitment_hash;
    std::string verifier_signature;
    static const RequestShape<FileChallengeRequest>& json_shape();
};

// The name is spelled so in messages clients already match on.
struct ResolvDisputeRequest {
    std::string dispute_id;
    // Plain text at this level: the record does not limit which words it may hold.
    std::string resolution;
    static const RequestShape<ResolvDisputeRequest>& json_shape();
};

}  // namespace talyx::rpc
