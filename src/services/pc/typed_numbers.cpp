#include "services/pc/typed_numbers.h"

#include <limits>

namespace sfx {

namespace {

constexpr int kMicrosDigits = 6;

}  // namespace

std::optional<Micros> parseSecondsUs(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Digits only: no sign, exponent, spaces or a second point.
  for (std::string_view part : {whole, fraction})
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;

  Micros seconds = 0;
  if (!whole.empty()) {
    // Leading zeros are harmless; beyond this many digits it is out of range anyway.
    const std::size_t firstNonZero = whole.find_first_not_of('0');
    if (firstNonZero != std::string_view::npos && whole.size() - firstNonZero > 12) return std::nullopt;
    const auto value = parseWhole<Micros>(whole, 0, std::numeric_limits<Micros>::max());
    if (!value) return std::nullopt;
    seconds = *value;
  }
  Micros micros = 0;
  for (int n = 0; n < kMicrosDigits; ++n)
    micros = micros * 10 + (static_cast<std::size_t>(n) < fraction.size() ? fraction[n] - '0' : 0);
  if (fraction.size() > kMicrosDigits && fraction[kMicrosDigits] >= '5') ++micros;  // nearest µs, half up
  return seconds * kMicrosPerSecond + micros;
}

}  // namespace sfx
