#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <talyx/primitives/primitives_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::primitives {

namespace protocol_error {

template <typename Tag>
struct TextVariant {
    static constexpr std::string_view debug_name = Tag::name;
    std::string text;
    auto debug_values() const { return std::tie(text); }
    std::string message() const { return std::string(Tag::prefix) + text; }
    bool operator==(const TextVariant&) const = default;
};

struct InvalidTransactionTag {
    static constexpr std::string_view name = "InvalidTransaction";
    static constexpr std::string_view prefix = "invalid transaction: ";
};
struct SerializationTag {
    static constexpr std::string_view name = "Serialization";
    static constexpr std::string_view prefix = "serialization error: ";
};
struct DeserializationTag {
    static constexpr std::string_view name = "Deserialization";
    static constexpr std::string_view prefix = "deserialization error: ";
};

using InvalidTransaction = TextVariant<InvalidTransactionTag>;
using Serialization = TextVariant<SerializationTag>;
using Deserialization = TextVariant<DeserializationTag>;

struct Primitives {
    using Inner = PrimitivesError;
    static constexpr std::string_view debug_name = "Primitives";
    PrimitivesError inner;
    auto debug_values() const { return std::tie(inner); }
    std::string message() const { return "primitives error: " + inner.message(); }
    bool operator==(const Primitives&) const = default;
};

// The signature layer sits above this one, so its error arrives here already rendered: its
// display text and its diagnostic form.
struct Crypto {
    static constexpr std::string_view debug_name = "Crypto";
    std::string inner_message;
    std::string inner_debug;
    void debug_write(std::string& out) const { out += "Crypto(" + inner_debug + ")"; }
    std::string message() const { return "crypto error: " + inner_message; }
    bool operator==(const Crypto&) const = default;
};

}  // namespace protocol_error

// The error of the transaction layer.
struct ProtocolError
    : runtime::ErrorEnum<protocol_error::InvalidTransaction, protocol_error::Serialization,
                         protocol_error::Deserialization, protocol_error::Primitives,
                         protocol_error::Crypto> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::primitives
