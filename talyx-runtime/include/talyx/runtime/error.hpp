#pragma once

// The error convention of every layer. A layer's error is a closed set of variants; each variant
// is a small struct that carries its payload, names itself for the diagnostic form and builds its
// display text:
//
//     struct InvalidHashLength {
//         static constexpr std::string_view debug_name = "InvalidHashLength";
//         std::size_t length;
//         auto debug_values() const { return std::tie(length); }
//         std::string message() const;  // "invalid hash length: expected 32, got {}"
//         bool operator==(const InvalidHashLength&) const = default;
//     };
//     struct PrimitivesError : runtime::ErrorEnum<Overflow, ..., InvalidHashLength> {
//         using ErrorEnum::ErrorEnum;
//     };
//
// A variant that wraps an inner layer's error declares `using Inner = InnerError;` and holds it
// as `inner`; the outer error then converts implicitly from the inner one, so `TALYX_TRY`
// propagates an inner failure into an outer result without a hand-written mapping.

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <talyx/runtime/debug.hpp>

namespace talyx::runtime {

namespace detail {

template <typename Variant, typename Inner>
concept WrapsInner =
    requires { typename Variant::Inner; } && std::same_as<typename Variant::Inner, Inner>;

template <typename Inner, typename... Variants>
constexpr int count_wrappers = (0 + ... + (WrapsInner<Variants, Inner> ? 1 : 0));

template <typename Inner, typename First, typename... Rest>
auto wrapper_for() {
    if constexpr (WrapsInner<First, Inner>) {
        return std::type_identity<First>{};
    } else {
        return wrapper_for<Inner, Rest...>();
    }
}

}  // namespace detail

template <typename... Variants>
class ErrorEnum {
  public:
    using Variant = std::variant<Variants...>;

    template <typename V>
        requires(std::same_as<std::remove_cvref_t<V>, Variants> || ...)
    ErrorEnum(V&& variant) : value_(std::forward<V>(variant)) {}

    template <typename Inner>
        requires(detail::count_wrappers<std::remove_cvref_t<Inner>, Variants...> == 1)
    ErrorEnum(Inner&& inner)
        : value_(typename decltype(detail::wrapper_for<std::remove_cvref_t<Inner>,
                                                       Variants...>())::type{
              std::forward<Inner>(inner)}) {}

    // The display text shown to users, peers and clients.
    std::string message() const {
        return std::visit([](const auto& variant) { return variant.message(); }, value_);
    }

    void debug_write(std::string& out) const { debug::write(out, value_); }

    template <typename V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }

    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&value_);
    }

    const Variant& variant() const { return value_; }

    bool operator==(const ErrorEnum&) const = default;

  private:
    Variant value_;
};

// The common shapes of a variant, named by a tag that gives the variant's name and the prefix of
// its text (see TALYX_ERROR_TAG):
// a variant without payload whose whole text is the prefix,
template <typename Tag>
struct UnitVariant {
    static constexpr std::string_view debug_name = Tag::name;
    std::string message() const { return std::string(Tag::prefix); }
    bool operator==(const UnitVariant&) const = default;
};

// a variant that carries a text and shows it after the prefix,
template <typename Tag>
struct TextVariant {
    static constexpr std::string_view debug_name = Tag::name;
    std::string text;
    auto debug_values() const { return std::tie(text); }
    std::string message() const { return std::string(Tag::prefix) + text; }
    bool operator==(const TextVariant&) const = default;
};

// and a variant that wraps an inner layer's error and shows its text after the prefix.
template <typename Tag, typename InnerError>
struct WrappedVariant {
    using Inner = InnerError;
    static constexpr std::string_view debug_name = Tag::name;
    InnerError inner;
    auto debug_values() const { return std::tie(inner); }
    std::string message() const { return std::string(Tag::prefix) + inner.message(); }
    bool operator==(const WrappedVariant&) const = default;
};

// An error of a layer above the one that carries it, kept as its display text and its
// diagnostic form: the lower layer cannot name the type.
struct RenderedError {
    std::string text;
    std::string debug_text;

    template <typename Error>
    static RenderedError of(const Error& error) {
        return RenderedError{error.message(), debug::to_string(error)};
    }

    std::string message() const { return text; }
    void debug_write(std::string& out) const { out += debug_text; }
    bool operator==(const RenderedError&) const = default;
};

}  // namespace talyx::runtime

// Declares the tag `<Name>Tag` of a variant named Name whose text starts with prefix.
#define TALYX_ERROR_TAG(Name, prefix_text)                      \
    struct Name##Tag {                                          \
        static constexpr std::string_view name = #Name;         \
        static constexpr std::string_view prefix = prefix_text; \
    }

#define TALYX_CONCAT_INNER(a, b) a##b
#define TALYX_CONCAT(a, b) TALYX_CONCAT_INNER(a, b)

// TALYX_TRY(auto value, expression): evaluates an expression that yields a std::expected; on
// failure returns its error (converted to the enclosing function's error type), otherwise binds
// the value to the declaration (which, being a declaration, cannot stand in parentheses).
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TALYX_TRY(declaration, expression)                                             \
    auto TALYX_CONCAT(talyx_try_, __LINE__) = (expression);                            \
    if (!TALYX_CONCAT(talyx_try_, __LINE__).has_value()) {                             \
        return std::unexpected(std::move(TALYX_CONCAT(talyx_try_, __LINE__)).error()); \
    }                                                                                  \
    declaration = std::move(*TALYX_CONCAT(talyx_try_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)

// TALYX_TRY_VOID(expression): the same for an expression whose value is not needed.
#define TALYX_TRY_VOID(expression)                                       \
    do {                                                                 \
        auto talyx_try_result = (expression);                            \
        if (!talyx_try_result.has_value()) {                             \
            return std::unexpected(std::move(talyx_try_result).error()); \
        }                                                                \
    } while (false)
