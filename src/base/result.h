// Errors are plain values carrying the user-facing message; nothing here uses codes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qv7 {

struct Error {
  std::string message;
  // The underlying error when this one was made with "%w": its text is already part of
  // `message`, but callers can still look at what caused it.
  std::shared_ptr<const Error> cause;

  static Error wrap(std::string message, Error cause) {
    return Error{std::move(message), std::make_shared<const Error>(std::move(cause))};
  }
};

// An operation's outcome: its value, or the error that stopped it (never both).
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// For operations that produce nothing but may fail: empty means success.
using Failure = std::optional<Error>;

}  // namespace qv7
