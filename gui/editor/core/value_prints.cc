// Value prints: one line of text per value, scalars and lists alike, and the type names
// as the editor shows them.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "kvbase/realtext.h"
#include "kvbindings/texts.h"
#include "list_types.h"
#include "text_format.h"
#include "value_forms.h"

namespace kveditor {
namespace {

using kvbindings::AttributeHoldsUtf16;
using kvbindings::NarrowedText;

// A printed list longer than this ends in "../.." where the form shows it.
constexpr size_t kCutLength = 512;

// Copies the bytes instead of casting the pointer, so p need not be aligned for T. T must be
// trivially copyable and p must not be null.
template <typename T>
T Load(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// "%.8g", with the digits it takes to read back the same value where eight round it.
std::string GeneralText(double value) { return kv::ExactRealText(value, 'g', 8, false); }
// Not left to the double overload: 0.1f widened to double is 0.10000000149..., and eight digits
// would not read back as that double. Treated as a float, "0.1" is enough.
std::string GeneralText(float value) { return kv::ExactRealText(value, 'g', 8, true); }

// The buffer starts empty, so the result is an empty string if the print writes nothing.
std::string TimeText(const void* p, const char* format) {
  const KvTimestamp timestamp = Load<KvTimestamp>(p);
  char buffer[64] = "";
  KvTimestampPrint(buffer, sizeof buffer, format, &timestamp, 1);
  return buffer;
}
// The format goes to KvTimestampPrint, not to strftime, so its letters must not be read as
// strftime's, where %D is a whole date and %U a week number.
std::string DateText(const void* p) { return TimeText(p, "%Y-%m-%D"); }
std::string TimestampText(const void* p) { return TimeText(p, "%Y-%m-%D %H:%M:%S.%U"); }

std::string IntervalText(const void* p) {
  const KvInterval interval = Load<KvInterval>(p);
  char buffer[256] = "";
  KvIntervalPrint(buffer, sizeof buffer, "%s%D %H:%M:%S.%U", &interval);
  return buffer;
}

// A numeric has at most 38 digits, a sign and a point.
std::string NumericText(const void* p) {
  // 38 digits, a sign, a point and the terminating zero make 41 characters, which fit the buffer
  // of 64.
  const KvNumeric numeric = Load<KvNumeric>(p);
  char buffer[64] = "";
  KvNumericPrint(buffer, sizeof buffer, &numeric);
  return buffer;
}

// One element of a list of type code.
std::string ElementText(KvType code, const void* p) {
  // The code is that of the list, not of its element: KV_INTEGER_LIST prints an integer, while
  // KV_INTEGER falls to the default and gives an empty string.
  switch (code) {
    case KV_BOOLEAN_LIST:
      // Boolean elements are stored as four-byte integers, and any nonzero value is TRUE.
      return Load<int32_t>(p) != 0 ? "TRUE" : "FALSE";
    case KV_STRING_LIST:
    case KV_STRING_ARRAY: {
      // An absent element shows as the literal's NULL, so that the text sets it again.
      const char* chars = Load<const char*>(p);
      // The quotes keep a string that happens to read like the null text apart from an absent
      // element.
      return chars != nullptr ? "\"" + std::string(chars) + "\"" : std::string(kNullText);
    }
    case KV_DOUBLE_LIST:
    case KV_DOUBLE_ARRAY:
      return GeneralText(Load<double>(p));
    case KV_FLOAT_LIST:
    case KV_FLOAT_ARRAY:
      return GeneralText(Load<float>(p));
    case KV_DATE_LIST:
      return DateText(p);
    case KV_TIMESTAMP_LIST:
      return TimestampText(p);
    case KV_INTERVAL_LIST:
      return IntervalText(p);
    case KV_BYTES:
    case KV_BYTE_ARRAY:
      // Three decimal digits, so byte 65 shows as 065. CharacterText shows a single byte
      // differently, as 'A' or in octal.
      return Printf("%03d", static_cast<int>(Load<uint8_t>(p)));
    case KV_SHORT_LIST:
    case KV_SHORT_ARRAY:
      return Printf("%d", static_cast<int>(Load<int16_t>(p)));
    case KV_INTEGER_LIST:
    case KV_INTEGER_ARRAY:
      return Printf("%d", Load<int32_t>(p));
    case KV_LONG_LIST:
      return Printf("%" PRId64, Load<int64_t>(p));
    case KV_NUMERIC_LIST:
      return NumericText(p);
    default:
      return std::string();
  }
}

// Only 1 means ascending; 0 and all other numbers show as DESCEND.
std::string CriteriaOrderElement(const void* p) { return Load<int32_t>(p) == 1 ? "ASCEND" : "DESCEND"; }
std::string SizeElement(const void* p) {
  const int32_t size = Load<int32_t>(p);
  // -1 is a marker and not a size, so it is shown in words.
  return size == -1 ? "SIZEOF TYPE" : Printf("%d", size);
}

// Prints a list or array value level by level, one pair of braces per dimension.
class ListPrinter {
 public:
  // Reads the size of each dimension and multiplies them into the number of elements that may be
  // read, so 2 by 3 gives 6. The printer keeps a reference to v, which must outlive it.
  template <typename ElementFn>
  ListPrinter(const ValueView& v, KvSize rank, size_t element_size, ElementFn element)
      : v_(v), element_size_(element_size), element_(element) {
    // Compared before the cast, so a huge rank cannot turn into a negative int. Dimensions beyond
    // the eighth are ignored.
    rank_ = rank < static_cast<KvSize>(kMaxRank) ? static_cast<int>(rank) : kMaxRank;
    // Without a value the product stays 0, so no element is read whatever the dimensions say.
    element_count_ = v.value != nullptr ? 1 : 0;
    for (int i = 0; i < rank_; ++i) {
      KvSize size = 0;
      // A dimension that cannot be read counts as 0, which makes the whole product 0 and prints
      // "{}".
      if (!KV_STS_SUCCESS(Kv_GetDimension(v.object, v.attribute, static_cast<KvSize>(i), &size))) size = 0;
      dimensions_[i] = size;
      element_count_ *= size;
    }
  }

  std::string Text() {
    // Without a dimension there is no level to walk, not even for a single element.
    if (rank_ == 0) return "{}";
    AppendLevel(0);
    // Moves the text out, and next_ has advanced by now, so Text may be called only once per
    // printer.
    return std::move(text_);
  }

 private:
  static constexpr int kMaxRank = 8;

  // False once the text has been cut.
  bool AppendLevel(int level) {
    // Calls itself once per entry until the last dimension, where elements are printed. A 2 by 3
    // list of 1 to 6 gives "{{1, 2, 3}, {4, 5, 6}}".
    text_ += '{';
    for (KvSize i = 0; i < dimensions_[level]; ++i) {
      // Stops before a nested level is opened too, so a 2 by 0 array prints "{}" and not "{{},
      // {}}".
      if (next_ >= element_count_) break;  // fewer elements than the dimensions say
      if (i > 0) text_ += ", ";
      if (level + 1 == rank_) {
        // next_ runs on across all rows and is not reset, so elements are taken in storage order
        // with the last dimension varying fastest.
        text_ += element_(static_cast<const unsigned char*>(v_.value) + next_++ * element_size_);
        // Tested after the element is added, so the text can pass the limit by a whole element.
        // The first element of a row does not trigger the cut, however long it is.
        if (v_.cut && i > 0 && text_.size() > kCutLength) return Cut();
      } else {
        if (v_.cut && text_.size() > kCutLength) return Cut();
        // Handing false up through each level ends the text right after the "../.." mark, with no
        // closing braces.
        if (!AppendLevel(level + 1)) return false;
      }
    }
    text_ += '}';
    return true;
  }

  bool Cut() {
    text_ += "../..";
    return false;
  }

  const ValueView& v_;
  size_t element_size_;
  std::function<std::string(const void*)> element_;
  int rank_ = 0;
  KvSize dimensions_[kMaxRank] = {};
  uint64_t element_count_ = 0;
  uint64_t next_ = 0;
  std::string text_;
};

}  // namespace

// Compares explicit ranges, so the result does not depend on the locale. Anything else is shown in
// octal: a space (32) is '\040' and 200 is '\310'.
std::string CharacterText(uint8_t c) {
  const bool plain = c < 128 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  if (plain) return std::string("'") + static_cast<char>(c) + "'";
  return Printf("'\\%03o'", static_cast<unsigned>(c));
}

std::string TypeDisplayName(KvType code) {
  const char* name = KvTypeToString(code);
  // Without the prefix there is nothing to strip, and callers such as PrintTypeName rely on the
  // empty result to fall back.
  if (name == nullptr || std::strncmp(name, "KV_", 3) != 0) return std::string();
  std::string text(name + 3);
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

std::string PrintNull(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  // Tells a null that comes from the default, shown as unspecified, from one that was set.
  return v.is_default ? kUnspecifiedValueText : kNullText;
}

// The media data itself is not shown; the value pointer only decides whether "(NULL)" is added.
std::string PrintMedia(const ValueHandlers&, const ValueHandler& self, const ValueView& v) {
  const char* kind = self.type_code() == KV_AUDIO   ? "Audio"
                     : self.type_code() == KV_IMAGE ? "Image"
                                                    : "Video";
  std::string text = std::string("<Media Data: ") + kind + ">";
  return v.value != nullptr ? text : text + "(NULL)";
}

std::string PrintString(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  if (v.value == nullptr) return kNullStringText;
  const char* chars = static_cast<const char*>(v.value);
  // UTF-16 text has zero bytes inside its ASCII characters, where a plain char string would end,
  // so it is narrowed first.
  return AttributeHoldsUtf16(v.attribute) ? NarrowedText(chars) : std::string(chars);
}

std::string PrintChar(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? CharacterText(Load<uint8_t>(v.value)) : kNullText;
}

std::string PrintBoolean(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  if (v.value == nullptr) return kNullText;
  return Load<int32_t>(v.value) != 0 ? "TRUE" : "FALSE";
}

std::string PrintDouble(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? GeneralText(Load<double>(v.value)) : kNullText;
}

std::string PrintFloat(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? GeneralText(Load<float>(v.value)) : kNullText;
}

std::string PrintDate(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? DateText(v.value) : kNullText;
}

std::string PrintTimestamp(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? TimestampText(v.value) : kNullText;
}

std::string PrintInterval(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? IntervalText(v.value) : kNullText;
}

std::string PrintShort(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? Printf("%hd", Load<int16_t>(v.value)) : kNullText;
}

std::string PrintInteger(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? Printf("%d", Load<int32_t>(v.value)) : kNullText;
}

std::string PrintLong(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? Printf("%" PRId64, Load<int64_t>(v.value)) : kNullText;
}

std::string PrintNumeric(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  return v.value != nullptr ? NumericText(v.value) : kNullText;
}

std::string PrintList(const ValueHandlers&, const ValueHandler& self, const ValueView& v) {
  const ListTypeInfo* type = ListTypeOf(self.type_code());
  // A handler whose code is not a list type prints as empty text. The entry also supplies the
  // element size by which ListPrinter steps.
  if (type == nullptr) return std::string();
  const KvType code = self.type_code();
  const bool strings = code == KV_STRING_LIST || code == KV_STRING_ARRAY;
  // The encoding belongs to the attribute, so it is looked up once here and not for each element.
  // Absent elements print as in ElementText.
  if (strings && AttributeHoldsUtf16(v.attribute)) {
    return ListPrinter(v, v.rank, type->element_size, [](const void* p) {
             const char* chars = Load<const char*>(p);
             return chars != nullptr ? "\"" + NarrowedText(chars) + "\"" : std::string(kNullText);
           })
        .Text();
  }
  return ListPrinter(v, v.rank, type->element_size, [code](const void* p) { return ElementText(code, p); })
      .Text();
}

std::string PrintTypeName(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  if (v.value == nullptr || v.type == KV_NULL) return kUnspecifiedValueText;
  const int32_t code = Load<int32_t>(v.value);
  // Tested first so that the text is the same "ANY" that TypeDisplayNames offers. A code without a
  // name is shown as its number.
  if (code == KV_ANY) return "ANY";
  const std::string name = TypeDisplayName(code);
  return name.empty() ? Printf("%d", code) : name;
}

// The index orders and the size lists are shown whole and as one dimension.
std::string PrintCriteriaOrder(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  if (v.value == nullptr || v.type == KV_NULL) return kUnspecifiedValueText;
  // Works on a copy because v is const. Rank 1 is passed in place of v.rank, so only the first
  // dimension is read: the values 1 and 0 print as "{ASCEND, DESCEND}".
  ValueView whole = v;
  whole.cut = false;
  return ListPrinter(whole, 1, sizeof(int32_t), CriteriaOrderElement).Text();
}

std::string PrintSizeList(const ValueHandlers&, const ValueHandler&, const ValueView& v) {
  if (v.value == nullptr || v.type == KV_NULL) return kUnspecifiedValueText;
  // As for the criteria order, but with sizes: -1 and 20 print as "{SIZEOF TYPE, 20}".
  ValueView whole = v;
  whole.cut = false;
  return ListPrinter(whole, 1, sizeof(int32_t), SizeElement).Text();
}

}  // namespace kveditor

namespace kveditor {

// These wrappers give other source files access to the helpers above, which are local to this one.
// They do not test p, so the caller must handle a null value first.
std::string DateValueText(const void* p) { return DateText(p); }
std::string TimestampValueText(const void* p) { return TimestampText(p); }
std::string IntervalValueText(const void* p) { return IntervalText(p); }
std::string NumericValueText(const void* p) { return NumericText(p); }
std::string ListElementText(KvType list_code, const void* p) { return ElementText(list_code, p); }

}  // namespace kveditor
