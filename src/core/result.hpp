// A value or an error. The engine reports failures as values; exceptions stay at the edges.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrin_core::core::result {

// Wrapping the error lets Result's constructors tell an error from a value even when T and E are
// the same type, as in Result<std::string>.
template <class E>
struct Err {
    E error;
};

// The argument is decayed, so passing a const std::string& gives an Err<std::string> that holds a
// copy.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> err(const char* e) { return Err<std::string>{std::string(e)}; }

struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // Implicit, so a function returning Result can simply `return value;`. The index-based
    // construction keeps value and error apart when T equals E.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Only offered when E is constructible from E2; for example, Err<const char*> converts into
    // Result<T, std::string>.
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        // The assert is compiled out under NDEBUG; std::get then throws std::bad_variant_access on
        // the wrong alternative.
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    E& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        // Returns a copy of the held value, or a T built from the fallback when an error is held.
        return ok() ? std::get<0>(v_) : T(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

// Result without a value: success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using error_type = E;

    // A default-constructed Result is success, because the variant builds its first alternative,
    // Unit.
    Result() = default;
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    // std::variant cannot hold void, so Unit marks the success alternative.
    std::variant<Unit, E> v_;
};

}  // namespace kestrin_core::core::result

namespace kestrin_core {
using core::result::err;
using core::result::Err;
using core::result::Result;
}  // namespace kestrin_core
