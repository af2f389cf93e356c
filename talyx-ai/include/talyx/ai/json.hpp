#pragma once

// The JSON forms the HTTP layer shows: keys in declaration order, absent values as null, an
// enumeration variant without fields as its name and one with fields as {name: {fields}}.
// Floats are written by dump() below; a dispute's signature bytes as a hex text.

#include <string>

#include <nlohmann/json.hpp>

#include <talyx/ai/records.hpp>

namespace talyx::ai {

using Json = nlohmann::ordered_json;

Json to_json(const ModelRecord& record);
Json to_json(const InferenceJob& job);
Json to_json(const ProviderStake& stake);
Json to_json(const ModelReputation& reputation);
Json to_json(const ComputeJobStatus& status);
Json to_json(const ComputeJob& job);
Json to_json(const DisputeResolution& resolution);
Json to_json(const DisputeRecord& dispute);
Json to_json(const SettlementRecord& settlement);
Json to_json(const WorkerRegistration& worker);
Json to_json(const VerifierRegistration& verifier);

// The compact text of a JSON value, as Json::dump() writes it except for floats: these take
// their shortest form that reads back to the same value (1.0 for one), where the library's own
// writer now and then spends a digit more; non-finite floats are null.
std::string dump(const Json& value);

}  // namespace talyx::ai
