#pragma once
// The one way a failure travels: an operation that can fail returns a
// Result, holding its value or an Error with one line for the user.
#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sfx {

// What went wrong, as one line without the program's name.
struct Error {
  std::string message;
};

// Text the user gave, as a message shows it: 'text'.
inline std::string quoted(std::string_view text) {
  // Appended rather than "'" + text: GCC 12 warns falsely (-Wrestrict, its bug
  // 105329) on a literal plus a temporary string once inlined.
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  T& value() {
    assert(ok());
    return std::get<T>(state_);
  }
  const Error& error() const {
    assert(!ok());
    return std::get<Error>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace sfx
