#pragma once

// Failures are values: a function that can fail returns Result<T>, which holds
// either the value or an error (by default the owner-facing text).
//
//   Result<int> parse(std::string_view s) {
//     if (s.empty()) return fail("empty");
//     return 42;
//   }
//   auto r = parse(x);
//   if (!r) return fail(r.error());
//   use(*r);

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tamsolix {

// Wraps an error so that Result<std::string> can tell a value from a failure.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}
inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, Failure<E>>,
                                          int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Failure<F>&& f) : v_(std::in_place_index<1>, std::move(f.error)) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, const F&>, int> = 0>
  Result(const Failure<F>& f) : v_(std::in_place_index<1>, f.error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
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
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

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

  template <class U>
  T value_or(U&& other) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::variant<T, E> v_;
};

struct Unit {};

// Result<void>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Unit) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Failure<F>&& f) : v_(std::in_place_index<1>, std::move(f.error)) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, const F&>, int> = 0>
  Result(const Failure<F>& f) : v_(std::in_place_index<1>, f.error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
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

 private:
  std::variant<Unit, E> v_;
};

inline Unit ok() { return {}; }

}  // namespace tamsolix

// TRY(name, expr): evaluates a Result; on failure returns its error from the
// enclosing function, otherwise declares `name` holding the value.
#define TAMSOLIX_CONCAT_INNER(a, b) a##b
#define TAMSOLIX_CONCAT(a, b) TAMSOLIX_CONCAT_INNER(a, b)
#define TRY(name, expr)                                                                 \
  auto TAMSOLIX_CONCAT(try_result_, __LINE__) = (expr);                                 \
  if (!TAMSOLIX_CONCAT(try_result_, __LINE__))                                          \
    return ::tamsolix::fail(std::move(TAMSOLIX_CONCAT(try_result_, __LINE__)).error()); \
  auto name = std::move(*TAMSOLIX_CONCAT(try_result_, __LINE__))

// TRY_VOID(expr): the same for a Result<void>.
#define TRY_VOID(expr)                                                                   \
  do {                                                                                   \
    auto try_void_result_ = (expr);                                                      \
    if (!try_void_result_) return ::tamsolix::fail(std::move(try_void_result_).error()); \
  } while (0)
