#pragma once
// Force-included into the fuzz build only. libstdc++ 12 offers <expected> only
// to compilers with C++20's conditionally trivial special members, which clang
// 14 (the compiler with libFuzzer here) lacks; this stands in for it with the
// members the code uses, with the standard's meaning. GCC builds never see it.
#include <type_traits>
#include <utility>
#include <variant>
#include <version>

#ifndef __cpp_lib_expected
namespace std {

template <class E>
class unexpected {
public:
    explicit unexpected(E e) : error_(std::move(e)) {}
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class T, class E>
class expected {
public:
    expected() requires is_default_constructible_v<T> : v_(in_place_index<0>) {}
    template <class U = T>
    requires(is_constructible_v<T, U&&> && !is_same_v<remove_cvref_t<U>, expected> &&
             !is_same_v<remove_cvref_t<U>, unexpected<E>>) expected(U&& v)
        : v_(in_place_index<0>, std::forward<U>(v)) {}
    expected(unexpected<E> u) : v_(in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& value() & { return **this; }
    const T& value() const& { return **this; }
    T&& value() && { return *std::move(*this); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    variant<T, E> v_;
};

}  // namespace std
#endif
