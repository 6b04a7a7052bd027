// Result<T>: a value or an Error.
//
//   base::Result<Config> Load(std::string_view path);
//
//   auto cfg = Load(path);
//   if (!cfg.ok()) return base::Wrap(cfg.error(), "unable to read config");
//   Use(*cfg);
//
// Inside functions that return Error or Result, the macros below shorten the
// common forms:
//
//   BASE_RETURN_IF_ERROR(Validate(x));
//   BASE_ASSIGN_OR_RETURN(Config cfg, Load(path));
//   BASE_ASSIGN_OR_RETURN_CTX(Config cfg, Load(path), "reading %s", path);
//     // on error returns "reading <path>: <cause>", cause and payload kept
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/format.h"

namespace base {

namespace internal {
// "internal error: result built from an empty error".
const Error& EmptyResultError();
}  // namespace internal

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // An empty Error is not success here: it becomes an internal error, so a
  // forgotten error never passes as a value.
  Result(Error error) : error_(std::move(error)) {  // NOLINT: implicit by design
    if (!error_) error_ = internal::EmptyResultError();
  }
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : value_(std::in_place, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }

  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` on error.
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error error_;
};

namespace internal {
inline const Error& ErrorOf(const Error& e) { return e; }
template <class T>
const Error& ErrorOf(const Result<T>& r) { return r.error(); }
}  // namespace internal

}  // namespace base

#define BASE_CONCAT_INNER_(a, b) a##b
#define BASE_CONCAT_(a, b) BASE_CONCAT_INNER_(a, b)

// Returns the error of `expr` (an Error or a Result) from the enclosing function.
#define BASE_RETURN_IF_ERROR(expr)                                   \
  do {                                                               \
    auto&& base_rie_ = (expr);                                       \
    if (const ::base::Error& e_ = ::base::internal::ErrorOf(base_rie_); e_) return e_; \
  } while (0)

// Evaluates `rexpr` (a Result<T>); on error returns it, else moves the value into `lhs`.
#define BASE_ASSIGN_OR_RETURN(lhs, rexpr) \
  BASE_ASSIGN_OR_RETURN_IMPL_(BASE_CONCAT_(base_aor_, __LINE__), lhs, rexpr)
#define BASE_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, rexpr) \
  auto tmp = (rexpr);                                \
  if (!tmp.ok()) return tmp.error();                 \
  lhs = std::move(tmp).value()

// As BASE_ASSIGN_OR_RETURN, but the error returned is wrapped with the
// formatted context (base::Wrapf): "context: <cause>".
#define BASE_ASSIGN_OR_RETURN_CTX(lhs, rexpr, ...) \
  BASE_ASSIGN_OR_RETURN_CTX_IMPL_(BASE_CONCAT_(base_aorc_, __LINE__), lhs, rexpr, __VA_ARGS__)
#define BASE_ASSIGN_OR_RETURN_CTX_IMPL_(tmp, lhs, rexpr, ...)         \
  auto tmp = (rexpr);                                                \
  if (!tmp.ok()) return ::base::Wrapf(tmp.error(), __VA_ARGS__);     \
  lhs = std::move(tmp).value()
