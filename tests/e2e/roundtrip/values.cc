// The value model of the round-trip test (values.h).
#include "values.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace roundtrip {
namespace {

// Copies instead of casting the pointer, because `p` points into a plain byte buffer that need not
// be aligned for T.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Appends the raw bytes of `v` with no padding, so elements lie exactly sizeof(T) apart.
// CallerElementSize must give the same width for each type, since FromCaller steps by it.
template <typename T>
void Append(std::vector<uint8_t>* out, T v) {
  const size_t at = out->size();
  out->resize(at + sizeof v);
  std::memcpy(out->data() + at, &v, sizeof v);
}

// One element in the caller's form appended to `out`.
void AppendElement(KvType element, const std::string& item, int precision, int scale, std::vector<uint8_t>* out) {
  // ToCaller passes "" for a null element. The strto* conversions make that 0 and the boolean test
  // makes it false, so the element still takes its full width and later ones keep their positions.
  switch (element) {
    case KV_BYTE:
    case KV_CHAR:
      out->push_back(static_cast<uint8_t>(std::strtoul(item.c_str(), nullptr, 10)));
      return;
    // A boolean takes four bytes in the caller's form, not one; ElementText and CallerElementSize
    // count on the same width.
    case KV_BOOLEAN:
      Append<int32_t>(out, item == "1" ? 1 : 0);
      return;
    case KV_SHORT:
      Append<int16_t>(out, static_cast<int16_t>(std::strtol(item.c_str(), nullptr, 10)));
      return;
    case KV_INTEGER:
      Append<int32_t>(out, static_cast<int32_t>(std::strtol(item.c_str(), nullptr, 10)));
      return;
    case KV_LONG:
      Append<int64_t>(out, std::strtoll(item.c_str(), nullptr, 10));
      return;
    case KV_FLOAT:
      Append<float>(out, static_cast<float>(DoubleOf(item)));
      return;
    case KV_DOUBLE:
      Append<double>(out, DoubleOf(item));
      return;
    case KV_NUMERIC: {
      KvNumeric n{};
      // Precision 0 stands for a column that declares none: 19 and 2 then apply, and the given
      // scale is ignored.
      KvNumericBuild(&n, item.c_str(), precision != 0 ? precision : 19, precision != 0 ? scale : 2);
      Append(out, n);
      return;
    }
    case KV_DATE:
    case KV_TIMESTAMP: {
      // The parse result is not checked: a text that does not parse, such as the "" of a null
      // element, leaves the zeroed struct to be appended.
      KvTimestamp t{};
      ParseTimestamp(item, &t);
      Append(out, t);
      return;
    }
    case KV_INTERVAL: {
      KvInterval i{};
      ParseInterval(item, &i);
      Append(out, i);
      return;
    }
    default:
      return;
  }
}

// Inverse of AppendElement for one element; `p` must have CallerElementSize(element) readable
// bytes. Strings are not handled here, because their slot holds a pointer that FromCaller follows
// itself.
std::string ElementText(KvType element, const uint8_t* p) {
  switch (element) {
    case KV_BYTE:
    case KV_CHAR:
      return std::to_string(static_cast<unsigned>(p[0]));
    case KV_BOOLEAN:
      return Load<int32_t>(p) != 0 ? "1" : "0";
    case KV_SHORT:
      return std::to_string(Load<int16_t>(p));
    case KV_INTEGER:
      return std::to_string(Load<int32_t>(p));
    case KV_LONG:
      return std::to_string(Load<int64_t>(p));
    case KV_FLOAT:
      return FloatText(Load<float>(p));
    case KV_DOUBLE:
      return DoubleText(Load<double>(p));
    case KV_NUMERIC:
      return NumericText(Load<KvNumeric>(p));
    case KV_DATE:
      return TimestampText(Load<KvTimestamp>(p), true);
    case KV_TIMESTAMP:
      return TimestampText(Load<KvTimestamp>(p), false);
    case KV_INTERVAL:
      return IntervalText(Load<KvInterval>(p));
    default:
      return "?";
  }
}

// Reads up to the terminator, a zero byte or, for UTF-16, a zero 16-bit unit, so a text is cut at
// its first embedded NUL. Units are copied out because a char pointer may be unaligned.
std::string TextOf(const char* chars, bool utf16) {
  if (!utf16) return chars;
  std::u16string wide;
  for (const char* p = chars;; p += 2) {
    char16_t unit;
    std::memcpy(&unit, p, 2);
    if (unit == 0) break;
    wide.push_back(unit);
  }
  return Utf16ToUtf8(wide);
}

// Without dimensions the result is 0, not the usual empty product of 1, so a list or byte list
// that has no dims counts as having no elements. {2, 3} gives 6.
uint32_t Product(const std::vector<uint32_t>& dims) {
  uint32_t n = dims.empty() ? 0 : 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

}  // namespace

bool IsListType(KvType t) {
  switch (t) {
    case KV_BOOLEAN_LIST:
    case KV_STRING_LIST:
    case KV_DOUBLE_LIST:
    case KV_FLOAT_LIST:
    case KV_DATE_LIST:
    case KV_TIMESTAMP_LIST:
    case KV_INTERVAL_LIST:
    case KV_SHORT_LIST:
    case KV_INTEGER_LIST:
    case KV_LONG_LIST:
    case KV_NUMERIC_LIST:
      return true;
    default:
      return false;
  }
}

bool IsArrayType(KvType t) {
  return t == KV_STRING_ARRAY || t == KV_DOUBLE_ARRAY || t == KV_FLOAT_ARRAY || t == KV_BYTE_ARRAY ||
         t == KV_SHORT_ARRAY || t == KV_INTEGER_ARRAY;
}

bool IsByteListType(KvType t) { return t == KV_BYTES || t == KV_AUDIO || t == KV_IMAGE || t == KV_VIDEO; }
bool IsTextType(KvType t) { return t == KV_STRING || t == KV_TEXT; }

// Relies on the numbering of the type codes: a list is its element type plus 1, an array its
// element type plus 2. KV_BYTE_ARRAY is mapped by name, so its test must stay ahead of the
// arithmetic. Byte lists come back unchanged.
KvType ElementType(KvType t) {
  if (t == KV_BYTE_ARRAY) return KV_BYTE;
  if (IsListType(t)) return t - 1;
  if (IsArrayType(t)) return t - 2;
  return t;
}

// These widths must match what AppendElement writes. The 8 for KV_STRING is the size of a char
// pointer, not of any text, and so assumes a 64-bit build; 0 marks types with no fixed-size
// element.
uint32_t CallerElementSize(KvType e) {
  switch (e) {
    case KV_BYTE:
    case KV_CHAR:
      return 1;
    case KV_SHORT:
      return 2;
    case KV_BOOLEAN:
    case KV_INTEGER:
    case KV_FLOAT:
      return 4;
    case KV_LONG:
    case KV_DOUBLE:
    case KV_STRING:
      return 8;
    case KV_DATE:
    case KV_TIMESTAMP:
      return sizeof(KvTimestamp);
    case KV_INTERVAL:
      return sizeof(KvInterval);
    case KV_NUMERIC:
      return sizeof(KvNumeric);
    default:
      return 0;
  }
}

std::string Describe(const Value& value) {
  const char* name = KvTypeToString(value.type);
  std::string text = name != nullptr ? name : "type " + std::to_string(value.type);
  if (value.IsNull()) return text;
  if (!value.dims.empty()) {
    text += "[";
    // Sizes are joined with x, so dims {2, 3} print as [2x3].
    for (size_t i = 0; i < value.dims.size(); ++i) text += (i ? "x" : "") + std::to_string(value.dims[i]);
    text += "]";
  }
  text += "{";
  for (size_t i = 0; i < value.items.size(); ++i) {
    if (i) text += ", ";
    if (!value.items[i]) {
      text += "NULL";
      continue;
    }
    std::string shown;
    // Iterating as unsigned char keeps UTF-8 bytes from 0x80 up from comparing as negative and
    // being escaped. Control characters are shown as codes, a newline as \x0A, so a message stays
    // on one line.
    for (unsigned char c : *value.items[i]) {
      if (c < 0x20 || c == 0x7f) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        shown += escape;
      } else {
        shown += static_cast<char>(c);
      }
    }
    // The quotes tell a string whose text is NULL from a null element, which is printed bare.
    text += IsTextType(ElementType(value.type)) ? "\"" + shown + "\"" : shown;
    // Checked after a whole element is added, so the text can run past 400 characters but no
    // element is cut in the middle.
    if (text.size() > 400) {
      text += " ...";
      break;
    }
  }
  return text + "}";
}

// Joins surrogate pairs into one code point before encoding. A lone surrogate is not dropped or
// replaced: it takes the three-byte branch, D800 becoming ED A0 80, which Utf8ToUtf16 turns back
// into D800.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The lead byte decides how many bytes follow, tested from the highest range down because each
// test is only a lower bound. The input is expected to be well-formed UTF-8; sequences are not
// validated.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c = b;
    int extra = 0;
    if (b >= 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else if (b >= 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      extra = 1;
    }
    ++i;
    // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. The size test stops a
    // sequence cut off at the end of the text from reading past it.
    for (int k = 0; k < extra && i < text.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    if (c >= 0x10000) {
      // The inverse of the pair arithmetic in Utf16ToUtf8: 0x1F600 leaves 0xF600, whose upper ten
      // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift yields an index from 0 to 15 for bytes of 0x80 and above too.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Takes whole pairs only; a last odd digit is ignored, so "ABC" yields the single byte AB.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

// Works in one pass over the input, so the ampersands it inserts are never escaped again.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Hexadecimal floating text keeps every bit of the mantissa, so DoubleOf and a cast back to float
// restore the same finite value, and texts can be compared instead of using a tolerance. Widening
// to double is exact.
std::string FloatText(float f) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", static_cast<double>(f));
  return text;
}

std::string DoubleText(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", d);
  return text;
}

double DoubleOf(const std::string& item) { return std::strtod(item.c_str(), nullptr); }

// Zero padding gives every field a fixed least width, so equal times give equal texts. With
// `date_only` the time fields are left out, whatever they hold.
std::string TimestampText(const KvTimestamp& t, bool date_only) {
  char text[64];
  if (date_only) {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.year, t.month, t.day);
  } else {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.microsecond);
  }
  return text;
}

std::string IntervalText(const KvInterval& i) {
  char text[64];
  // A zero interval is written without a minus even when its sign field is negative, so zero has
  // one text, "0 00:00:00.000000", and compares equal either way.
  const bool negative = i.sign < 0 && (i.days != 0 || i.hours != 0 || i.minutes != 0 || i.seconds != 0 ||
                                       i.microseconds != 0);
  std::snprintf(text, sizeof text, "%s%d %02u:%02u:%02u.%06d", negative ? "-" : "", i.days, i.hours, i.minutes,
                i.seconds, i.microseconds);
  return text;
}

bool ParseTimestamp(const std::string& item, KvTimestamp* out) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
  // Only a bare date (3 fields) or a full timestamp (7) is accepted; "2024-05-06 07:08" stops at 5
  // and leaves `out` untouched. The fraction is read as a whole number of microseconds, so it
  // needs all six digits: ".5" would mean 5.
  const int n = std::sscanf(item.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &us);
  if (n != 3 && n != 7) return false;
  *out = KvTimestamp{static_cast<uint16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                     static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), us};
  return true;
}

bool ParseInterval(const std::string& item, KvInterval* out) {
  int days = 0;
  unsigned h = 0, mi = 0, s = 0, us = 0;
  // The minus is taken off before scanning because it applies to the whole interval. In "-0
  // 01:00:00.000000" the day count alone would read as 0 and the sign would be lost.
  const bool negative = !item.empty() && item[0] == '-';
  if (std::sscanf(item.c_str() + (negative ? 1 : 0), "%d %u:%u:%u.%u", &days, &h, &mi, &s, &us) != 5) return false;
  *out = KvInterval{static_cast<int16_t>(negative ? -1 : 1), days, static_cast<uint16_t>(h), static_cast<uint16_t>(mi),
                    static_cast<uint16_t>(s), static_cast<int32_t>(us)};
  return true;
}

std::string NumericText(const KvNumeric& n) {
  char text[64] = "";
  KvNumericPrint(text, sizeof text, &n);
  return text;
}

std::string NumericCanon(const std::string& text, int precision, int scale) {
  KvNumeric n{};
  if (precision == 0 && scale == 0) {
    precision = 19;
    scale = 2;
  }
  // A failed build yields a text that keeps the input visible, so a mismatch message shows which
  // numeric was rejected.
  if (KvNumericBuild(&n, text.c_str(), precision, scale) != STS_KORVANE_SUCCESS) return "invalid " + text;
  return NumericText(n);
}

// The result points into this object's own buffers, so it is valid only while the object lives and
// its vectors are unchanged. Pointers are tested first because string lists keep nothing in
// `data`.
const void* CallerValue::Pointer() const {
  if (type == KV_NULL) return nullptr;
  if (!pointers.empty()) return pointers.data();
  if (IsTextType(type)) return strings.empty() ? nullptr : strings[0].data();
  // No dims means an empty list, array or byte list, which is handed over as null. This has to be
  // tested before `data`, which may hold ToCaller's filler byte.
  if (dims.empty() && (IsListType(type) || IsArrayType(type) || IsByteListType(type))) return nullptr;
  return data.data();
}

// Goes by the value's type, not the column's, since a KV_ANY column takes values of many types;
// the column supplies only the character width and the numeric format. Texts and byte lists must
// have a non-null first item.
CallerValue ToCaller(const Value& value, const Column& column) {
  CallerValue out;
  out.type = value.type;
  if (value.IsNull()) return out;
  const KvType element = ElementType(value.type);
  const bool utf16 = column.utf16;
  // The terminator is stored explicitly, as two zero bytes for UTF-16, where the single one
  // std::string keeps behind its data would not end the text.
  const auto text_bytes = [utf16](const std::string& utf8) {
    if (!utf16) return utf8 + std::string(1, '\0');
    const std::u16string wide = Utf8ToUtf16(utf8);
    std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return bytes + std::string(2, '\0');
  };
  if (IsTextType(value.type)) {
    out.strings.push_back(text_bytes(*value.items[0]));
    return out;
  }
  if (IsByteListType(value.type)) {
    const std::string bytes = Unhex(*value.items[0]);
    out.data.assign(bytes.begin(), bytes.end());
    if (!bytes.empty()) out.dims.push_back(static_cast<KvSize>(bytes.size()));
    return out;
  }
  for (uint32_t d : value.dims) out.dims.push_back(d);
  if (element == KV_STRING) {
    out.strings.reserve(value.items.size());
    for (const auto& item : value.items) out.strings.push_back(item ? text_bytes(*item) : std::string());
    // Pointers are taken only once all strings are in place: short strings may keep their
    // characters inside the object, so growth of the vector would leave earlier pointers dangling.
    // Null items get an empty placeholder in `strings` so that both vectors share indexes.
    for (size_t i = 0; i < value.items.size(); ++i) {
      out.pointers.push_back(value.items[i] ? out.strings[i].data() : nullptr);
    }
    return out;
  }
  for (const auto& item : value.items) AppendElement(element, item.value_or(""), column.precision, column.scale, &out.data);
  // Keeps data() from being null when no element was written.
  if (out.data.empty()) out.data.push_back(0);
  return out;
}

// Inverse of ToCaller: `memory` is one text, a run of bytes, or packed elements, depending on
// `type`. Everything is copied into the Value, so the caller may release the memory afterwards.
Value FromCaller(KvType type, const void* memory, const std::vector<uint32_t>& dims, bool utf16, int precision,
                 int scale) {
  Value value;
  value.type = type;
  if (type == KV_NULL) return value;
  const auto* bytes = static_cast<const uint8_t*>(memory);
  if (IsTextType(type)) {
    value.items.emplace_back(memory != nullptr ? TextOf(static_cast<const char*>(memory), utf16) : std::string());
    return value;
  }
  if (IsByteListType(type)) {
    const uint32_t n = Product(dims);
    // A byte list always yields one item, "" when there are no bytes, so an empty one still
    // differs from KV_NULL.
    value.items.emplace_back(Hex(std::string(reinterpret_cast<const char*>(bytes), bytes != nullptr ? n : 0)));
    return value;
  }
  const KvType element = ElementType(type);
  const bool composite = IsListType(type) || IsArrayType(type);
  const uint32_t n = composite ? Product(dims) : 1;
  // Dims are kept only when there are elements, so an empty list reads the same whether it came
  // back with no dims or with a size of 0.
  if (composite && n > 0) value.dims = dims;
  if (bytes == nullptr) return value;
  const uint32_t size = CallerElementSize(element);
  for (uint32_t i = 0; i < n; ++i) {
    // Widened to size_t so that the offset is not computed in 32 bits; the third KV_INTEGER lies
    // at 2 * 4 = 8.
    const uint8_t* p = bytes + size_t{i} * size;
    if (element == KV_STRING) {
      const char* chars = Load<const char*>(p);
      // Only string elements can read back as null, and a null pointer stays distinct from a
      // pointer to an empty text. Fixed-size elements have no null mark here and read as their
      // stored bytes.
      if (chars == nullptr) {
        value.items.emplace_back(std::nullopt);
      } else {
        value.items.emplace_back(TextOf(chars, utf16));
      }
    } else {
      value.items.emplace_back(ElementText(element, p));
    }
  }
  (void)precision;
  (void)scale;
  return value;
}

}  // namespace roundtrip
