// The one error handle of the program: a shared pointer to a polymorphic error value.
// An empty handle means "no error". Errors travel as values beside results; nothing is
// thrown across a module boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::platform {

class ErrorValue;
// Shared so that a problem can be relabelled in place while others hold it.
using Error = std::shared_ptr<ErrorValue>;

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's message text.
  virtual std::string Error() const = 0;
  // The errors this one wraps, searched depth first by chain searches.
  virtual std::vector<platform::Error> Unwrap() const { return {}; }
};

// A plain error with a message and nothing below it.
class PlainError : public ErrorValue {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Error() const override { return message_; }

 private:
  std::string message_;
};

// Makes a plain error carrying `message`.
inline Error NewError(std::string message) {
  return std::make_shared<PlainError>(std::move(message));
}

// Message of an error, or the empty text for no error.
inline std::string ErrorText(const Error& err) { return err ? err->Error() : std::string(); }

// Result of an operation that either yields T or fails with an Error.
template <class T>
using Result = std::expected<T, Error>;

// Searches err and, depth first, everything it unwraps to, for a value of type T.
template <class T>
std::shared_ptr<T> FindInChain(const Error& err) {
  if (!err) return nullptr;
  if (auto hit = std::dynamic_pointer_cast<T>(err)) return hit;
  for (const auto& inner : err->Unwrap()) {
    if (auto hit = FindInChain<T>(inner)) return hit;
  }
  return nullptr;
}

}  // namespace tarnwick::platform
