// The outcome of a fallible call: a value, or the error text saying why there
// is none. Errors the user may see travel as this text; exceptions are kept
// for argument errors (CommandArgError) and for faults nobody expects.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace tav {

// The error half on its own, so a function can `return Err("…")` whatever
// its value type. `code` is the system's number for the failure (an errno, a
// GIO error code, an exit status …) when there is one, 0 when there is none;
// texts that quote a code (错误码 N) take it from here.
struct Err {
  std::string text;
  int code = 0;
  explicit Err(std::string t, int c = 0) : text(std::move(t)), code(c) {}
  // The failure the system reports as errno `e`: its message as the system
  // words it, and `e`.
  static Err from_errno(int e) { return Err(std::strerror(e), e); }
};

// "<text> (os error <code>)": how the program's texts quote a system failure.
inline std::string os_error_text(const std::string& text, int code) {
  return text + " (os error " + std::to_string(code) + ")";
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  Result(Err err) : error_(std::move(err.text)), code_(err.code) {}  // NOLINT: so does an error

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
  // The system's code of the failure; 0 when ok() or when it has none.
  int code() const { return code_; }
  // The failure as it came, to hand on unchanged; only when !ok().
  Err err() const { return Err(error_, code_); }

  // The value, or `fallback` when there is none.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }
  // The value when there is one: for a decision that needs only the fact,
  // not why it is missing.
  const std::optional<T>& as_optional() const& { return value_; }

 private:
  std::optional<T> value_;
  std::string error_;
  int code_ = 0;
};

// A call that has no value to give: success, or the error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err err) : failed_(true), error_(std::move(err.text)), code_(err.code) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  int code() const { return code_; }
  Err err() const { return Err(error_, code_); }

 private:
  bool failed_ = false;
  std::string error_;
  int code_ = 0;
};

using Status = Result<void>;

}  // namespace tav
