#pragma once
// Numbers as the user types them on a command line (or the page's script
// passes them): digits only, nothing the C library would also take (a sign,
// spaces, an exponent, the locale's decimal point).
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "services/pc/time_units.h"

namespace sfx {

// A whole number from min to max.
template <typename Int>
std::optional<Int> parseWhole(std::string_view text, Int min, Int max) {
  Int value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

// Seconds, rounded to the nearest µs: digits with an optional decimal
// fraction, nothing else.
std::optional<Micros> parseSecondsUs(std::string_view text);

}  // namespace sfx
