// Printed floats and doubles that read back as the same value (realtext.h).
#include "kvbase/realtext.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {

// Finds a printable form by trial: print the value, parse the text, and add digits until the parse
// gives the number back. Reading runs the other way through strtof or strtod and reports bad or
// out-of-range input as a status. Both directions follow the C locale's decimal point, so text
// written under one locale may not parse under another.
std::string Printed(double value, char conversion, int precision, int width) {
  const char format[] = {'%', '*', '.', '*', conversion, '\0'};
  char text[512];
  std::snprintf(text, sizeof text, format, width, precision, value);
  return text;
}

bool ReadsBack(const std::string& text, double value, bool as_float) {
  if (as_float) return std::strtof(text.c_str(), nullptr) == static_cast<float>(value);
  return std::strtod(text.c_str(), nullptr) == value;
}

}  // namespace

std::string ExactRealText(double value, char conversion, int precision, bool as_float, int width) {
  std::string text = Printed(value, conversion, precision, width);
  // NaN never compares equal to itself, so it would fail every trial; non-finite values leave
  // here.
  if (!std::isfinite(value) || ReadsBack(text, value, as_float)) return text;
  // 9 and 17 significant digits always read back as the same float and double.
  const int enough = as_float ? 9 : 17;
  // With precision 2, 'f' prints 0.001234 as 0.00, while 'g' counts from the first nonzero digit
  // and succeeds at p = 4.
  if (conversion == 'f') {
    conversion = 'g';
    precision = 1;
  }
  // 'e' counts digits after the first; 'g' counts them all.
  const int last = conversion == 'e' ? enough - 1 : enough;
  for (int p = precision + 1; p <= last; ++p) {
    text = Printed(value, conversion, p, width);
    if (ReadsBack(text, value, as_float)) return text;
  }
  return Printed(value, conversion, last, width);
}

RealRead ReadRealText(const char* text, bool as_float, double* value, char** end) {
  char* stop = nullptr;
  errno = 0;
  const double read = as_float ? static_cast<double>(std::strtof(text, &stop)) : std::strtod(text, &stop);
  if (end != nullptr) *end = stop;
  if (stop == text) return RealRead::kInvalid;
  // ERANGE may also come with a subnormal result, which is finite and nonzero and therefore
  // accepted.
  if (errno == ERANGE && (std::isinf(read) || read == 0)) return RealRead::kRange;
  *value = read;
  return RealRead::kOk;
}

bool FloatHolds(double value) {
  constexpr double kFloatMax = 3.4028235e38;
  if (!std::isfinite(value) || std::fabs(value) > kFloatMax) return false;
  // 1e-50 narrows to zero and is refused; 0.1 merely rounds and passes.
  return value == 0 || static_cast<float>(value) != 0;
}

}  // namespace kv
