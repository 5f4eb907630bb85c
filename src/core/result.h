// The outcome of a fallible call: a value, or the error text saying why there
// is none. Errors the user may see travel as this text; exceptions are kept
// for argument errors (CommandArgError) and for faults nobody expects.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tav {

// The error half on its own, so a function can `return Err("…")` whatever
// its value type.
struct Err {
  std::string text;
  explicit Err(std::string t) : text(std::move(t)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  Result(Err err) : error_(std::move(err.text)) {}  // NOLINT: so does an error

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // The error text; empty when ok().
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// A call that has no value to give: success, or the error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err err) : failed_(true), error_(std::move(err.text)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace tav
