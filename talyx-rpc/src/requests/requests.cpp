/*
 * Binds the JSON names of each request record to its members, for the body reader to fill them by.
 * The json_shape functions all work alike: a function-local static is built on the first call, and
 * later calls return a reference to the same object. C++ runs such an initialisation once even
 * when several threads arrive together, so no lock is needed. Key and member are paired by hand,
 * and a mix-up between two members of the same type still compiles.
 */
#include "requests/requests.hpp"

namespace talyx::rpc {

using runtime::json::field;

const RequestShape<SubmitTransactionRequest>& SubmitTransactionRequest::json_shape() {
    using R = SubmitTransactionRequest;
    // The quoted key is what clients send; the member may be renamed without their noticing as
    // long as this text stays.
    static const RequestShape<R> shape{"SubmitTransactionRequest",
                                       {field("transaction_hex", &R::transaction_hex)}};
    return shape;
}

const RequestShape<SendChatRequest>& SendChatRequest::json_shape() {
    using R = SendChatRequest;
    // All four members are strings, so the compiler cannot tell if two of them are exchanged.
    static const RequestShape<R> shape{
        "SendChatRequest",
        {field("username", &R::username), field("sender_address", &R::sender_address),
         field("text", &R::text), field("signature", &R::signature)}};
    return shape;
}

const RequestShape<RegisterModelRequest>& RegisterModelRequest::json_shape() {
    using R = RegisterModelRequest;
    static const RequestShape<R> shape{
        "RegisterModelRequest",
        {field("model_hash", &R::model_hash), field("name", &R::name),
         field("version", &R::version), field("description", &R::description),
         field("registered_by", &R::registered_by)}};
    return shape;
}

const RequestShape<RequestInferenceRequest>& RequestInferenceRequest::json_shape() {
    using R = RequestInferenceRequest;
    // The member pointer carries the type, so the same field call binds the strings and the 64-bit
    // amount_sat.
    static const RequestShape<R> shape{
        "RequestInferenceRequest",
        {field("model_hash", &R::model_hash), field("requester", &R::requester),
         field("provider", &R::provider), field("amount_sat", &R::amount_sat)}};
    return shape;
}

const RequestShape<CompleteInferenceRequest>& CompleteInferenceRequest::json_shape() {
    using R = CompleteInferenceRequest;
    static const RequestShape<R> shape{
        "CompleteInferenceRequest",
        {field("job_id", &R::job_id), field("result_hash", &R::result_hash)}};
    return shape;
}

const RequestShape<CancelInferenceRequest>& CancelInferenceRequest::json_shape() {
    using R = CancelInferenceRequest;
    // Uses the same "job_id" key as CompleteInferenceRequest, but each shape spells it out for
    // itself, so a change to one does not reach the other.
    static const RequestShape<R> shape{"CancelInferenceRequest", {field("job_id", &R::job_id)}};
    return shape;
}

const RequestShape<RateModelRequest>& RateModelRequest::json_shape() {
    using R = RateModelRequest;
    // The third argument, passed nowhere else in these shapes, marks rater_address as a field the
    // body may leave out; the member then stays empty. rating carries no such mark.
    static const RequestShape<R> shape{
        "RateModelRequest",
        {field("rating", &R::rating), field("rater_address", &R::rater_address, true)}};
    return shape;
}

const RequestShape<AddStakeRequest>& AddStakeRequest::json_shape() {
    using R = AddStakeRequest;
    static const RequestShape<R> shape{
        "AddStakeRequest", {field("provider", &R::provider), field("amount_sat", &R::amount_sat)}};
    return shape;
}

const RequestShape<SubmitComputeJobRequest>& SubmitComputeJobRequest::json_shape() {
    using R = SubmitComputeJobRequest;
    // The last three members share one 64-bit type. With fee_sat and deadline_secs exchanged, a
    // body with fee 500 and deadline 60 would decode as fee 60 and deadline 500, and no type check
    // would object.
    static const RequestShape<R> shape{
        "SubmitComputeJobRequest",
        {field("job_type", &R::job_type), field("model_hash", &R::model_hash),
         field("input_hash", &R::input_hash), field("requester", &R::requester),
         field("fee_sat", &R::fee_sat), field("deadline_secs", &R::deadline_secs),
         field("result_size_limit_bytes", &R::result_size_limit_bytes)}};
    return shape;
}

const RequestShape<SubmitResultRequest>& SubmitResultRequest::json_shape() {
    using R = SubmitResultRequest;
    // result_size_bytes and compute_time_ms are both 64-bit numbers and the other members are all
    // strings, so each key has to be checked against its member by eye.
    static const RequestShape<R> shape{
        "SubmitResultRequest",
        {field("job_id", &R::job_id), field("worker_address", &R::worker_address),
         field("result_hash", &R::result_hash), field("result_size_bytes", &R::result_size_bytes),
         field("compute_time_ms", &R::compute_time_ms),
         field("commitment_hash", &R::commitment_hash),
         field("worker_signature", &R::worker_signature)}};
    return shape;
}

const RequestShape<RegisterWorkerRequest>& RegisterWorkerRequest::json_shape() {
    using R = RegisterWorkerRequest;
    // Differs from the shape of RegisterVerifierRequest only in its name and its id key,
    // "worker_id" against "verifier_id".
    static const RequestShape<R> shape{
        "RegisterWorkerRequest",
        {field("worker_id", &R::worker_id), field("initial_stake_sat", &R::initial_stake_sat)}};
    return shape;
}

const RequestShape<RegisterVerifierRequest>& RegisterVerifierRequest::json_shape() {
    using R = RegisterVerifierRequest;
    static const RequestShape<R> shape{
        "RegisterVerifierRequest",
        {field("verifier_id", &R::verifier_id), field("initial_stake_sat", &R::initial_stake_sat)}};
    return shape;
}

const RequestShape<FileChallengeRequest>& FileChallengeRequest::json_shape() {
    using R = FileChallengeRequest;
    // "job_id" and "commitment_hash" are spelled as in SubmitResultRequest, while the address,
    // result and signature keys have names of their own.
    static const RequestShape<R> shape{
        "FileChallengeRequest",
        {field("job_id", &R::job_id), field("verifier_address", &R::verifier_address),
         field("challenger_result_hash", &R::challenger_result_hash),
         field("commitment_hash", &R::commitment_hash),
         field("verifier_signature", &R::verifier_signature)}};
    return shape;
}

const RequestShape<ResolvDisputeRequest>& ResolvDisputeRequest::json_shape() {
    using R = ResolvDisputeRequest;
    // The quoted name is separate from the C++ type name, so renaming the struct alone would leave
    // this text as it is.
    static const RequestShape<R> shape{
        "ResolvDisputeRequest",
        {field("dispute_id", &R::dispute_id), field("resolution", &R::resolution)}};
    return shape;
}

}  // namespace talyx::rpc
