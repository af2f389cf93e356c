// The records of the model registry, the inference registry and the reputation registry.

#include <talyx/ai/records.hpp>

#include "records/read_text.hpp"

namespace talyx::ai {

using records::read_text;

namespace {

// One body serves both decoders: with std::string the record owns its text, with std::string_view
// it borrows. Fields are read by position, so the order here must match encode for ModelRecord; a
// swap of two text fields would still decode and silently exchange them.
template <typename Text>
DecodeResult<BasicModelRecord<Text>> read_model_record(Reader& in) {
    BasicModelRecord<Text> record;
    TALYX_TRY(record.model_hash, read_text<Text>(in));
    TALYX_TRY(record.name, read_text<Text>(in));
    TALYX_TRY(record.version, read_text<Text>(in));
    TALYX_TRY(record.description, read_text<Text>(in));
    TALYX_TRY(record.registered_by, read_text<Text>(in));
    TALYX_TRY(record.registered_at, in.varint64());
    return record;
}

// The first field that fails to read ends the decode through TALYX_TRY, so a partly filled job
// never reaches the caller.
template <typename Text>
DecodeResult<BasicInferenceJob<Text>> read_inference_job(Reader& in) {
    BasicInferenceJob<Text> job;
    TALYX_TRY(job.job_id, read_text<Text>(in));
    TALYX_TRY(job.model_hash, read_text<Text>(in));
    TALYX_TRY(job.requester, read_text<Text>(in));
    TALYX_TRY(job.provider, read_text<Text>(in));
    TALYX_TRY(job.amount_sat, in.varint64());
    // The 3 is the variant count that the index is checked against before the cast. Another
    // InferenceStatus variant needs this number raised as well, or its index would not fit the
    // check.
    TALYX_TRY(job.status, records::read_unit_enum<InferenceStatus>(in, 3));
    // An optional field is a tag, followed by its value only when the tag says so. Without a
    // result the next item read is created_at, and result_hash stays unset.
    TALYX_TRY(bool has_result, in.option_tag());
    if (has_result) {
        TALYX_TRY(job.result_hash, read_text<Text>(in));
    }
    TALYX_TRY(job.created_at, in.varint64());
    TALYX_TRY(bool has_completion, in.option_tag());
    if (has_completion) {
        TALYX_TRY(job.completed_at, in.varint64());
    }
    return job;
}

}  // namespace

void encode(Writer& out, const ModelRecord& record) {
    out.text(record.model_hash);
    out.text(record.name);
    out.text(record.version);
    out.text(record.description);
    out.text(record.registered_by);
    out.varint(record.registered_at);
}

// Writes the sequence read_inference_job expects. Each option tag must come from the same optional
// as the value after it, since a mismatch would shift the fields that follow.
void encode(Writer& out, const InferenceJob& job) {
    out.text(job.job_id);
    out.text(job.model_hash);
    out.text(job.requester);
    out.text(job.provider);
    out.varint(job.amount_sat);
    out.variant_index(static_cast<std::uint32_t>(job.status));
    out.option_tag(job.result_hash.has_value());
    if (job.result_hash) {
        out.text(*job.result_hash);
    }
    out.varint(job.created_at);
    out.option_tag(job.completed_at.has_value());
    if (job.completed_at) {
        out.varint(*job.completed_at);
    }
}

// All three counters are plain varints, so the decoder cannot notice a changed order: count 2 and
// sum 9 would come back as count 9 and sum 2.
void encode(Writer& out, const RatingAccumulator& accumulator) {
    out.varint(accumulator.count);
    out.varint(accumulator.sum);
    out.varint(accumulator.completions);
}

void encode(Writer& out, const ProviderStake& stake) {
    out.text(stake.provider);
    out.varint(stake.staked_sat);
    out.varint(stake.last_updated);
}

DecodeResult<ModelRecord> decode_model_record(Reader& in) {
    return read_model_record<std::string>(in);
}

// The text in the result borrows from the encoded input, so those bytes must outlive the view.
DecodeResult<ModelRecordView> view_model_record(Reader& in) {
    return read_model_record<std::string_view>(in);
}

DecodeResult<InferenceJob> decode_inference_job(Reader& in) {
    return read_inference_job<std::string>(in);
}

DecodeResult<InferenceJobView> view_inference_job(Reader& in) {
    return read_inference_job<std::string_view>(in);
}

DecodeResult<RatingAccumulator> decode_rating_accumulator(Reader& in) {
    RatingAccumulator accumulator;
    TALYX_TRY(accumulator.count, in.varint64());
    TALYX_TRY(accumulator.sum, in.varint64());
    TALYX_TRY(accumulator.completions, in.varint64());
    return accumulator;
}

DecodeResult<ProviderStake> decode_provider_stake(Reader& in) {
    ProviderStake stake;
    TALYX_TRY(stake.provider, in.text());
    TALYX_TRY(stake.staked_sat, in.varint64());
    TALYX_TRY(stake.last_updated, in.varint64());
    return stake;
}

}  // namespace talyx::ai
