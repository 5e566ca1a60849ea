/*
 * Carries either a value or an error as a return value. A function returns a plain value for
 * success or wraps the error with unexpected(), and the caller tests the result before reading
 * either side. The general form keeps both in a variant, told apart by index so that T and E may
 * be the same type; the void form keeps only an optional error, whose absence means success.
 * flatten joins two nested results into one.
 */
#pragma once
// A small expected-like result type: g++ 12 has no std::expected in C++20 mode.

#include <cassert>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace larkfetch {

template <typename E>
struct Unexpected {
    E error;
};

// Decaying the type makes the wrapper own its error: an lvalue is copied in, an rvalue moved.
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Expected {
  public:
    Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Lets a function return something T can be built from, such as a string literal for a
    // std::string, which would otherwise need two user-defined conversions. Expected itself is
    // excluded so that copies and moves keep their own constructors.
    template <typename U>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::decay_t<U>, Expected>)&&(!std::is_same_v<std::decay_t<U>, T>)
            Expected(U&& value)
        : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    // The error is converted explicitly, so G may differ from E as long as E can be constructed
    // from it.
    template <typename G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Reading the side that is not held throws std::bad_variant_access, here and in error().
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    template <typename G>
    Expected(Unexpected<G> u) : err_(E(std::move(u.error))) {}

    bool has_value() const { return !err_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }

    // Call only after a failed check: on success the optional is empty and dereferencing it is
    // undefined.
    E& error() & { return *err_; }
    const E& error() const& { return *err_; }
    E&& error() && { return std::move(*err_); }

  private:
    std::optional<E> err_;
};

// One level out of two: a result whose value is itself a result (an interruptible wait of a
// fallible operation, say) becomes one result. The outer error is mapped by `map_outer`, the
// inner one by `map_inner`; both maps yield the same error type.
template <typename T, typename Inner, typename Outer, typename MapOuter, typename MapInner>
auto flatten(Expected<Expected<T, Inner>, Outer> nested, MapOuter&& map_outer, MapInner&& map_inner)
    -> Expected<T, std::invoke_result_t<MapOuter, Outer&&>> {
    using E = std::invoke_result_t<MapOuter, Outer&&>;
    static_assert(std::is_same_v<E, std::invoke_result_t<MapInner, Inner&&>>,
                  "both errors must map to the same type");
    // The outer result goes first, since an inner one exists only if it succeeded. At most one of
    // the maps runs.
    if (!nested)
        return Unexpected<E>{std::invoke(map_outer, std::move(nested).error())};
    Expected<T, Inner> inner = std::move(*nested);
    if (!inner)
        return Unexpected<E>{std::invoke(map_inner, std::move(inner).error())};
    // Needs operator*, which the void form lacks, so T cannot be void here.
    return std::move(*inner);
}

}  // namespace larkfetch
