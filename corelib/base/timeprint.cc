// Printers of timestamps and intervals with their own % letters.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kvbase/kvtime.h"

namespace {

// Log lines and every printed time read the same whatever the user's locale,
// so the names are the C locale's, fixed here rather than asked of strftime.
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr const char* kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends to a bounded buffer, keeping room for the terminator at all times.
class BoundedText {
 public:
  BoundedText(char* buf, size_t size) : buf_(buf), size_(size) {}

  // True when one more character and the terminator fit.
  bool HasRoomForChar() const { return pos_ + 1 < size_; }

  void PutChar(char c) { buf_[pos_++] = c; }

  // Appends the text when it and the terminator fit; false otherwise.
  bool Put(const char* text) {
    const size_t len = std::strlen(text);
    if (len >= size_ - pos_) return false;
    std::memcpy(buf_ + pos_, text, len);
    pos_ += len;
    return true;
  }

  bool PutNumber(const char* format, long long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, format, value);
    return Put(digits);
  }

  // Callers have checked size > 0, so there is always a place for it.
  void Terminate() { buf_[pos_ < size_ ? pos_ : size_ - 1] = '\0'; }

 private:
  char* buf_;
  size_t size_;
  size_t pos_ = 0;
};

enum class LetterResult { kPrinted, kNoRoom, kUnknown };

LetterResult PrintTimestampLetter(char letter, const KvTimestamp& t, BoundedText& out) {
  const bool month_known = t.month >= 1 && t.month <= 12;
  bool ok;
  switch (letter) {
    case 'Y': ok = out.PutNumber("%04lld", t.year); break;
    case 'y': ok = out.PutNumber("%02lld", t.year % 100); break;
    case 'm': ok = out.PutNumber("%02lld", t.month); break;
    case 'B': ok = out.Put(month_known ? kMonthNames[t.month - 1] : ""); break;
    case 'b': ok = out.Put(month_known ? kMonthAbbreviations[t.month - 1] : ""); break;
    case 'D': ok = out.PutNumber("%02lld", t.day); break;
    case 'H': ok = out.PutNumber("%02lld", t.hour); break;
    case 'M': ok = out.PutNumber("%02lld", t.minute); break;
    case 'S': ok = out.PutNumber("%02lld", t.second); break;
    case 'U': ok = out.PutNumber("%06lld", t.microsecond); break;
    case 'c': ok = out.PutNumber("%02lld", t.microsecond / 10'000); break;
    default: return LetterResult::kUnknown;
  }
  return ok ? LetterResult::kPrinted : LetterResult::kNoRoom;
}

LetterResult PrintIntervalLetter(char letter, const KvInterval& iv, BoundedText& out) {
  bool ok;
  switch (letter) {
    case 'D': ok = out.PutNumber("%lld", iv.days); break;
    case 'H': ok = out.PutNumber("%02lld", iv.hours); break;
    case 'M': ok = out.PutNumber("%02lld", iv.minutes); break;
    case 'S': ok = out.PutNumber("%02lld", iv.seconds); break;
    case 'U': ok = out.PutNumber("%06lld", iv.microseconds); break;
    case 'c': ok = out.PutNumber("%02lld", iv.microseconds / 10'000); break;
    case 's': ok = out.Put(iv.sign == -1 ? "-" : "+"); break;
    default: return LetterResult::kUnknown;
  }
  return ok ? LetterResult::kPrinted : LetterResult::kNoRoom;
}

// Walks the format, copying plain characters and handing each % letter to
// print_letter. full_code is what running out of buffer between fields gives.
template <typename Fields, typename LetterPrinter>
int PrintFormat(const Fields& fields, const char* format, char* buf, size_t size, int full_code,
                LetterPrinter print_letter) {
  if (format == nullptr || buf == nullptr) return KVS_TIME_NULLARG;
  if (size == 0) return full_code;
  BoundedText out(buf, size);
  int result = KVS_TIME_OK;
  for (const char* p = format; *p != '\0' && result == KVS_TIME_OK; ++p) {
    if (!out.HasRoomForChar()) {
      result = full_code;
    } else if (*p != '%') {
      out.PutChar(*p);
    } else if (p[1] == '%') {
      out.PutChar('%');
      ++p;
    } else {
      switch (print_letter(p[1], fields, out)) {
        case LetterResult::kPrinted: ++p; break;
        case LetterResult::kNoRoom:
        case LetterResult::kUnknown: result = KVS_TIME_NOSPACE; break;
      }
    }
  }
  out.Terminate();
  return result;
}

}  // namespace

int kvs_time_split_ascii(const KvTimestamp* fields, const char* format, char* buf, size_t size) {
  if (fields == nullptr) return KVS_TIME_NULLARG;
  return PrintFormat(*fields, format, buf, size, KVS_TIME_NOSPACE, PrintTimestampLetter);
}

int kvs_time_ascii(kvs_timestamp t, const char* format, char* buf, size_t size) {
  KvTimestamp fields;
  kvs_time_split(t, &fields);
  return kvs_time_split_ascii(&fields, format, buf, size);
}

int kvs_interval_split_ascii(const KvInterval* fields, const char* format, char* buf, size_t size) {
  if (fields == nullptr) return KVS_TIME_NULLARG;
  return PrintFormat(*fields, format, buf, size, KVS_TIME_IVFULL, PrintIntervalLetter);
}

int kvs_interval_ascii(kvs_interval iv, const char* format, char* buf, size_t size) {
  KvInterval fields;
  kvs_interval_split(iv, &fields);
  return kvs_interval_split_ascii(&fields, format, buf, size);
}
