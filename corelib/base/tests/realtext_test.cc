// Printed reals keep the form a format names while that is exact, and carry more digits
// where it is not.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <limits>

#include "kvbase/realtext.h"

namespace realtext_test {

TEST(ExactRealText, KeepsTheFormWhileExactAndAddsDigitsWhereNot) {
  const struct {
    double value;
    char conversion;
    int precision;
    bool as_float;
    int width;
    const char* text;
  } cases[] = {
      {1.5, 'f', 6, true, 0, "1.500000"},                   // the format's own form
      {0.1f, 'f', 6, true, 0, "0.100000"},                  // reads back as the same float
      {FLT_MIN, 'f', 6, true, 0, "1.1754944e-38"},          // "0.000000" would be 0
      {1.5, 'e', 6, false, 0, "1.500000e+00"},
      {1.0 / 3.0, 'e', 6, false, 0, "3.333333333333333e-01"},
      {DBL_MAX, 'e', 6, false, 0, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), 'e', 6, false, 0, "4.940656e-324"},
      {1.5, 'g', 10, false, 11, "        1.5"},             // a field width stays
      {0.1, 'g', 8, false, 0, "0.1"},
      {1.0 / 3.0, 'g', 8, false, 0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    const std::string text = kv::ExactRealText(c.value, c.conversion, c.precision, c.as_float, c.width);
    EXPECT_EQ(text, c.text) << c.value;
    if (c.as_float) {
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), static_cast<float>(c.value)) << text;
    } else {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
    }
  }
}

}  // namespace realtext_test
