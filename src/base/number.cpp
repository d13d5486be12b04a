#include "base/number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kelpvane {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the number text at the start of `text`: sign, digits, fraction.
// Zero when no digit is found, so that a lone sign or point is no number.
std::size_t NumberLength(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    std::size_t point = at++;
    std::size_t fraction = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++fraction;
    if (fraction == 0) at = point;
    digits += fraction;
  }
  return digits == 0 ? 0 : at;
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
double RoundHalfToEven(double value) {
  double below = std::floor(value);
  double rest = value - below;
  if (rest < 0.5) return below;
  if (rest > 0.5) return below + 1;
  // `below` is whole, so halving it is exact.
  return std::floor(below / 2.0) * 2.0 == below ? below : below + 1;
}

// Text to the nearest double. The text is a sign, digits and a fraction (NumberLength)
// and nothing else, and its decimal point is ".": that of the "C" numeric locale, which
// this program never leaves. strtod rather than from_chars, whose double reading would
// link the whole maths library into the server for its other overloads.
double ParseNumberText(std::string_view number) {
  bool negative = number.front() == '-';
  if (number.front() == '+' || number.front() == '-') number.remove_prefix(1);
  std::string text(number);
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE) {
    // Too small to tell from zero, or too large for any field.
    std::string_view whole = number.substr(0, number.find('.'));
    bool wholeIsZero = whole.find_first_not_of('0') == std::string_view::npos;
    value = wholeIsZero ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

}  // namespace

double ReadNumber(std::string_view value) {
  return ReadNumberFully(value).value;
}

NumberReading ReadNumberFully(std::string_view value) {
  NumberReading reading;
  std::size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return reading;
  value.remove_prefix(first);
  std::size_t length = NumberLength(value);
  if (length == 0) return reading;
  const double exact = ParseNumberText(value.substr(0, length));
  reading.value = RoundHalfToEven(exact);
  reading.complete = value.find_first_not_of(' ', length) == std::string_view::npos;
  reading.rounded = reading.value != exact;
  return reading;
}

// The rest after truncation is exact, so no value next to a half is misjudged.
std::int64_t RoundHalfAwayFromZero(double value) {
  double whole = std::trunc(value);
  double rest = value - whole;
  if (rest >= 0.5) whole += 1;
  if (rest <= -0.5) whole -= 1;
  return static_cast<std::int64_t>(whole);
}

}  // namespace kelpvane
