// Entry-point key makers: the key texts of entry-point dictionaries made from
// an attribute value, one key per value or list element ("make-entry") or one
// per word of a text ("make-full-text-entry", "make-iso-text-entry").
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvbase/kvtime.h"
#include "kvbase/utf16.h"
#include "kvrpc/keydsc.h"
#include "typecodes_internal.h"

namespace {

using namespace kvrpc::typecode;  // NOLINT: the codes read as the rows' own names

// Longest key in bytes. With the two zero bytes that follow it, the caller's key buffer must hold
// 256 + 2 = 258 bytes.
constexpr int kMaxKeyText = 256;
constexpr int kUtf16Encoding = 9;
constexpr char kDateFormat[] = "%Y-%m-%D";
constexpr char kTimestampFormat[] = "%Y-%m-%D %H:%M:%S.%U";
constexpr char kIntervalFormat[] = "%s%D %H:%M:%S.%U";

// The caller's output pointers, grouped for the helpers. It owns nothing, and the helpers use the
// pointers without a test because kvs_make_entry has already refused null ones.
struct KeyOut {
  char* key;
  int* length;
  int* empty;
};

// Copies at most 256 bytes as the key, followed by two zero bytes.
void SetKeyBytes(const KeyOut& out, const void* bytes, size_t n) {
  if (n > kMaxKeyText) n = kMaxKeyText;
  if (n > 0) std::memcpy(out.key, bytes, n);
  out.key[n] = 0;
  out.key[n + 1] = 0;
  *out.length = static_cast<int>(n);
  // Marks a value that exists but has no bytes. For a null value this function is not called, so
  // the length is 0 while the flag stays 0, and the caller can tell the two apart.
  if (n == 0) *out.empty = 1;
}

// A formatted text as the key; the formatter wrote at most 256 characters.
void SetKeyText(const KeyOut& out) {
  // Ends the text at the limit before its length is measured. For "true" the length is 4, and the
  // second zero byte goes to position 5.
  out.key[kMaxKeyText] = 0;
  size_t n = strnlen(out.key, kMaxKeyText);
  out.key[n + 1] = 0;
  *out.length = static_cast<int>(n);
}

template <typename T>
T LoadAt(const void* base, int index) {
  T v;
  // The index is scaled by the size of T, so T has to be the stored element type: element 2 of a
  // list of 2-byte integers is read at byte 4.
  std::memcpy(&v, static_cast<const uint8_t*>(base) + static_cast<size_t>(index) * sizeof(T), sizeof v);
  return v;
}

// The next element of a string list held in transfer-buffer form at the
// cursor: a 4-byte length and the bytes, or -1 and one byte for a null
// element, which makes no key. Reads nothing beyond `end` when one is given.
void StringListFromBuffer(const KeyOut& out, void** cursor, const uint8_t* end) {
  const auto* p = static_cast<const uint8_t*>(*cursor);
  // Less than a whole length field is left, so the cursor stays where it is and the key stays
  // empty.
  if (p == nullptr || (end != nullptr && end - p < 4)) return;
  int32_t len;
  std::memcpy(&len, p, 4);
  p += 4;
  // The cursor moves past 4 + 1 = 5 bytes, so the next call starts at the following element.
  if (len < 0) {
    *cursor = const_cast<uint8_t*>(p + 1);
    return;
  }
  // An element that claims more bytes than are left makes no key: with 6 bytes after the length
  // field, a length of 7 stops here.
  if (end != nullptr && end - p < len) return;
  SetKeyBytes(out, p, static_cast<size_t>(len));
  *cursor = const_cast<uint8_t*>(p + len);
}

void StringListFromPointers(const KeyOut& out, const void* value, int index, int encoding) {
  const char* s = LoadAt<const char*>(value, index);
  if (s == nullptr) return;
  size_t n = encoding == kUtf16Encoding ? utf16strlen(reinterpret_cast<const utf16*>(s), kMaxKeyText)
                                        : strnlen(s, kMaxKeyText);
  SetKeyBytes(out, s, n);
}

void FormatDate(const KeyOut& out, bool in_buffer, const void* value, int index, const char* fmt,
                bool date_word) {
  if (in_buffer) {
    kvs_timestamp t{};
    // Dates lie in the buffer as 4-byte words, so element 2 is at byte 8. Reading them as whole
    // timestamps would use the wrong stride; the rest of `t` stays zero.
    if (date_word) {
      t.minutes = LoadAt<uint32_t>(value, index);
    } else {
      t = LoadAt<kvs_timestamp>(value, index);
    }
    kvs_time_ascii(t, fmt, out.key, kMaxKeyText + 1);
  } else {
    // Outside a buffer the value is already split into fields, for dates as well as timestamps, so
    // one structure serves both and the format picks what is printed.
    KvTimestamp fields = LoadAt<KvTimestamp>(value, index);
    kvs_time_split_ascii(&fields, fmt, out.key, kMaxKeyText + 1);
  }
  SetKeyText(out);
}

void FormatInterval(const KeyOut& out, bool in_buffer, const void* value, int index) {
  if (in_buffer) {
    kvs_interval_ascii(LoadAt<kvs_interval>(value, index), kIntervalFormat, out.key, kMaxKeyText + 1);
  } else {
    KvInterval fields = LoadAt<KvInterval>(value, index);
    kvs_interval_split_ascii(&fields, kIntervalFormat, out.key, kMaxKeyText + 1);
  }
  SetKeyText(out);
}

void FormatNumber(const KeyOut& out, int64_t v, bool wide) {
  if (wide) {
    snprintf(out.key, kMaxKeyText + 1, "%" PRId64, v);
  } else {
    snprintf(out.key, kMaxKeyText + 1, "%d", static_cast<int>(v));
  }
  SetKeyText(out);
}

void FormatBoolean(const KeyOut& out, bool v) {
  std::strcpy(out.key, v ? "true" : "false");
  SetKeyText(out);
}

// Space and the bytes 0x7F to 0xA0 separate words. Punctuation does not, so "a,b" is one word.
bool IsWordByte(uint8_t c) { return (c >= 0x21 && c <= 0x7E) || c >= 0xA1; }

bool AsciiEqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

KV_BEGIN_C

int kvs_make_entry(int in_buffer, int* counter, char* key, int* key_length, void** cursor, int type,
                   int encoding, const void* value, int value_length, int list, const int* element_count,
                   int* empty) {
  if (counter == nullptr || key == nullptr || key_length == nullptr || cursor == nullptr || empty == nullptr)
    return 0;
  key[0] = key[1] = 0;
  *key_length = 0;
  *empty = 0;
  // Refusing a list without elements here means the list cases below can read `value` without
  // testing it.
  if (list && (value == nullptr || element_count == nullptr || *element_count <= 0)) {
    *counter = 0;
    return 0;
  }
  // A null cursor marks the first call for a value, so the caller must reset it before each new
  // value and hand it back unchanged between calls.
  if (*cursor == nullptr) {
    *counter = list ? *element_count : 1;
    *cursor = const_cast<void*>(value);
  }
  // The counter doubles as the element index, so lists read by index run from the last element to
  // the first: for 3 elements, successive calls use 2, 1 and 0, and a counter of 0 tells the
  // caller to stop. A scalar goes from 1 to 0 at once.
  if (*counter != 0) --*counter;
  const int index = *counter;
  const KeyOut out{key, key_length, empty};
  const bool buffered = in_buffer != 0;

  switch (type) {
    case kNull:
      std::strcpy(key, "null");
      SetKeyText(out);
      return 1;
    case kString:
    case kText:
      if (value != nullptr && value_length >= 0) SetKeyBytes(out, value, static_cast<size_t>(value_length));
      return 1;
    case kBoolean:
      if (value == nullptr) return 1;
      FormatBoolean(out, buffered ? LoadAt<uint8_t>(value, 0) != 0 : LoadAt<int32_t>(value, 0) != 0);
      return 1;
    case kBooleanList:
      FormatBoolean(out, buffered ? LoadAt<uint8_t>(value, index) != 0 : LoadAt<int32_t>(value, index) != 0);
      return 1;
    case kStringList:
      if (buffered) {
        // Elements vary in length, so this list is read forwards through the cursor and the index
        // is not used. The end is counted from the start of the value, which must therefore be the
        // same in each call. A length of 0 or less means no bound.
        const uint8_t* end = value_length > 0 ? static_cast<const uint8_t*>(value) + value_length : nullptr;
        StringListFromBuffer(out, cursor, end);
      } else {
        StringListFromPointers(out, value, index, encoding);
      }
      return 1;
    case kDate:
    case kDateList:
      if (value == nullptr) return 1;
      FormatDate(out, buffered, value, index, kDateFormat, true);
      return 1;
    case kTimestamp:
    case kTimestampList:
      if (value == nullptr) return 1;
      FormatDate(out, buffered, value, index, kTimestampFormat, false);
      return 1;
    case kInterval:
    case kIntervalList:
      if (value == nullptr) return 1;
      FormatInterval(out, buffered, value, index);
      return 1;
    case kByte:
      if (value == nullptr) return 1;
      FormatNumber(out, LoadAt<uint8_t>(value, 0), false);
      return 1;
    case kShort:
    case kShortList:
      if (value == nullptr) return 1;
      FormatNumber(out, LoadAt<int16_t>(value, index), false);
      return 1;
    case kInteger:
    case kIntegerList:
      if (value == nullptr) return 1;
      FormatNumber(out, LoadAt<int32_t>(value, index), false);
      return 1;
    case kLong:
    case kLongList:
      if (value == nullptr) return 1;
      FormatNumber(out, LoadAt<int64_t>(value, index), true);
      return 1;
    default:
      // The type has no key form; the key stays empty and 0 is returned, unlike a null value,
      // which returns 1.
      return 0;
  }
}

int kvs_make_iso_text_entry(int in_buffer, int* more, char* key, int* key_length, void** cursor, int type,
                            int encoding, const void* value, int value_length, int list,
                            const int* element_count, int* empty) {
  if (more == nullptr || key == nullptr || key_length == nullptr || cursor == nullptr) return 0;
  key[0] = key[1] = 0;
  *key_length = 0;
  *more = 0;
  if (empty != nullptr) *empty = 0;
  if (type != kString && type != kText) return 0;
  // Calling with no value also ends a walk that was broken off, since it releases the position
  // held by the cursor.
  if (value == nullptr || value_length <= 0) {
    std::free(*cursor);
    *cursor = nullptr;
    return 1;
  }
  if (*cursor == nullptr) {
    *cursor = std::calloc(1, sizeof(size_t));
    // Without memory for the position, the call reports success with an empty key and `more` at 0,
    // so the caller's loop ends.
    if (*cursor == nullptr) return 1;
  }
  const auto* text = static_cast<const uint8_t*>(value);
  const size_t len = static_cast<size_t>(value_length);
  // Here the cursor does not point into the text but to an allocated offset, so the text may move
  // between calls as long as its content is the same.
  size_t pos = *static_cast<size_t*>(*cursor);
  bool found = false;
  while (pos < len && !found) {
    while (pos < len && !IsWordByte(text[pos])) ++pos;
    size_t start = pos;
    while (pos < len && IsWordByte(text[pos])) ++pos;
    size_t n = pos - start;
    // Also covers n = 0, when only separators were left; `pos` is then at the end and the loop
    // stops.
    if (n == 0 || n > kMaxKeyText) continue;  // overlong words make no key
    std::memcpy(key, text + start, n);
    key[n] = key[n + 1] = 0;
    *key_length = static_cast<int>(n);
    found = true;
  }
  while (pos < len && !IsWordByte(text[pos])) ++pos;
  // Separators after the word have been skipped, so "one two " sets `more` after "one" but not
  // after "two". If only overlong words remain, the next call returns an empty key with `more` at
  // 0, which the caller has to accept.
  if (found && pos < len) {
    *static_cast<size_t*>(*cursor) = pos;
    *more = 1;
  } else {
    // The last call frees the position and clears the cursor, which leaves it ready for another
    // value. A caller that stops while `more` is 1 still owns that memory.
    std::free(*cursor);
    *cursor = nullptr;
  }
  return 1;
}

int kvs_make_full_text_entry(int in_buffer, int* more, char* key, int* key_length, void** cursor, int type,
                             int encoding, const void* value, int value_length, int list,
                             const int* element_count, int* empty) {
  // Splits words exactly as the ISO text maker does, with the same cursor ownership.
  return kvs_make_iso_text_entry(in_buffer, more, key, key_length, cursor, type, encoding, value,
                                 value_length, list, element_count, empty);
}

// Maps a maker's name, in upper or lower case, to its place in the table. The order must match the
// cases of kvs_make_entry_function: "Make-ISO-Text-Entry" gives 2, which selects
// kvs_make_iso_text_entry there.
int kvs_make_entry_kind(const char* name) {
  if (name == nullptr) return -1;
  static const char* const kNames[] = {"make-entry", "make-full-text-entry", "make-iso-text-entry"};
  for (int kind = 0; kind < 3; ++kind) {
    if (AsciiEqualNoCase(name, kNames[kind])) return kind;
  }
  return -1;
}

kvs_make_entry_fn kvs_make_entry_function(int kind) {
  switch (kind) {
    case 0:
      return kvs_make_entry;
    case 1:
      return kvs_make_full_text_entry;
    case 2:
      return kvs_make_iso_text_entry;
    default:
      // Also reached with the -1 that kvs_make_entry_kind returns for an unknown name, so the two
      // calls can be chained and only the final pointer tested.
      return nullptr;
  }
}

KV_END_C
