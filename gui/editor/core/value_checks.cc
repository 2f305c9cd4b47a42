// Value checks: the tests typed text must pass before a handler stores it.
#include <strings.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kveditor/literal_state.h"
#include "list_types.h"
#include "kvbase/realtext.h"
#include "value_forms.h"

namespace kveditor {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool IsExponentLetter(char c) { return c == 'e' || c == 'E'; }

// The shape of a typed decimal number: digits, one point, an exponent with digits, signs
// only in front of the number or of its exponent.
bool IsNumberText(const std::string& text) {
  // Tests the shape only; CheckNumber has the value read afterwards. The texts .5 and -1.5E-3
  // pass, while an empty text, 5. and 1e do not.
  if (text.empty()) return false;
  size_t points = 0;
  size_t exponents = 0;
  bool digit_after_exponent = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      if (exponents > 0) digit_after_exponent = true;
      continue;
    }
    if (c == '+' || c == '-') {
      // A sign may stand at index 0 or right behind the exponent letter, so 1-2 is refused here.
      if (i != 0 && !IsExponentLetter(text[i - 1])) return false;
      continue;
    }
    if (c == '.') {
      if (++points > 1 || i + 1 == text.size()) return false;
      continue;
    }
    if (IsExponentLetter(c)) {
      if (++exponents > 1 || i == 0) return false;
      continue;
    }
    return false;
  }
  // A lone sign gets through the loop, which accepts a sign at index 0 without asking for a digit.
  if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) return false;
  return exponents == 0 || digit_after_exponent;
}

bool BuildsTimestamp(const std::string& text) {
  KvTimestamp timestamp{};
  return KV_STS_SUCCESS(KvTimestampBuild(&timestamp, text.c_str(), 1));
}

bool CheckList(const ValueHandlers& all, const ValueHandler& self, const std::string& text,
               bool one_dimension) {
  LiteralState& literal = all.literal();
  // The counting pass stores nothing; it leaves the rank behind, which is read only after a
  // successful parse. The text {{TRUE}} does not have rank 1, so a one-dimensional list refuses
  // it.
  literal.StartCounting(text, self.type_code());
  if (literal.ParseLiteral() != 0) return false;
  return !one_dimension || literal.rank() == 1;
}

}  // namespace

uint8_t ParseCharacter(const std::string& text) {
  // An opening quote is skipped and a closing one is not required.
  size_t i = !text.empty() && text[0] == '\'' ? 1 : 0;
  if (i >= text.size()) return 0;
  if (text[i] != '\\') return static_cast<uint8_t>(text[i]);
  ++i;
  if (i < text.size() && (text[i] == '\\' || text[i] == '\'')) return static_cast<uint8_t>(text[i]);
  unsigned value = 0;
  // Up to three octal digits: \040 gives 4*8 = 32, the space. Without digits the result is 0, and
  // above \377 the cast keeps the low eight bits.
  for (int digits = 0; digits < 3 && i < text.size() && IsOctal(text[i]); ++digits, ++i) {
    value = value * 8 + static_cast<unsigned>(text[i] - '0');
  }
  return static_cast<uint8_t>(value);
}

// Accepted words are rewritten in place to 1 or 0, the text the caller then stores; refused text
// stays as typed.
bool CheckBoolean(const ValueHandlers&, const ValueHandler&, std::string* text) {
  if (strcasecmp(text->c_str(), "TRUE") == 0 || *text == "1") {
    *text = "1";
    return true;
  }
  if (strcasecmp(text->c_str(), "FALSE") == 0 || *text == "0") {
    *text = "0";
    return true;
  }
  return false;
}

// Also refuses numbers beyond what the attribute's type holds, which would be stored as
// an infinity.
bool CheckNumber(const ValueHandlers&, const ValueHandler& self, std::string* text) {
  if (!IsNumberText(*text)) return false;
  double value = 0;
  // The range depends on the type: 1e39 fits a double but not a float, while 1e400 fits neither.
  const bool as_float = self.type_code() == KV_FLOAT;
  return kv::ReadRealText(text->c_str(), as_float, &value, nullptr) == kv::RealRead::kOk && std::isfinite(value);
}

// Exactly ten characters, as in 2024-01-15; 2024-1-15 has nine and is refused without being built.
bool CheckDate(const ValueHandlers&, const ValueHandler&, std::string* text) {
  return text->size() == 10 && BuildsTimestamp(*text);
}

// Nineteen characters reach to the seconds, as in 2024-01-15 12:30:05; a fraction may follow.
bool CheckTimestamp(const ValueHandlers&, const ValueHandler&, std::string* text) {
  return text->size() >= 19 && BuildsTimestamp(*text);
}

bool CheckInterval(const ValueHandlers&, const ValueHandler&, std::string* text) {
  KvInterval interval{};
  return KV_STS_SUCCESS(KvIntervalBuild(&interval, text->c_str()));
}

// One bound serves both signs, so -32768 is refused like 32768.
bool CheckShort(const ValueHandlers&, const ValueHandler&, std::string* text) {
  return IntegerTextWithin(*text, kShortBound, kShortBound);
}

bool CheckInteger(const ValueHandlers&, const ValueHandler&, std::string* text) {
  return IntegerTextWithin(*text, kIntegerBound, kIntegerBound);
}

// Negative numbers have a bound of their own here: -9223372036854775808 is accepted,
// 9223372036854775808 is not.
bool CheckLong(const ValueHandlers&, const ValueHandler&, std::string* text) {
  return IntegerTextWithin(*text, kLongBound, kLongNegativeBound);
}

bool CheckListOneDimension(const ValueHandlers& all, const ValueHandler& self, std::string* text) {
  return CheckList(all, self, *text, true);
}

bool CheckListAnyRank(const ValueHandlers& all, const ValueHandler& self, std::string* text) {
  return CheckList(all, self, *text, false);
}

}  // namespace kveditor
