// Bounded printf-style formatting of message texts with counted argument sources.
#include "msgformat.h"

#include <cstdio>
#include <cstring>

namespace kv {
namespace {

// Writes into a fixed destination, cutting what does not fit and always terminating.
class BoundedOut {
 public:
  // Needs size of at least 1: the terminator is written at once, and size_ - 1 would wrap for 0.
  BoundedOut(char* dest, size_t size) : dest_(dest), size_(size) { dest_[0] = '\0'; }
  void Put(const char* text, size_t n) {
    // used_ never exceeds size_ - 1, so this cannot wrap. With size 8 and 5 used, room is 2 and
    // "abcd" is cut to "ab".
    size_t room = size_ - 1 - used_;
    if (n > room) n = room;
    memcpy(dest_ + used_, text, n);
    used_ += n;
    dest_[used_] = '\0';
  }
  void Put(char c) { Put(&c, 1); }
  size_t used() const { return used_; }

 private:
  char* dest_;
  size_t size_;
  size_t used_ = 0;
};

// One parsed conversion: "%[flags][width][.precision][length]conversion".
struct Conversion {
  // Holds seven flags at most; the zero fill keeps the text terminated as flags are added.
  char flags[8] = {};
  int width = -1;  // -1: none
  bool width_star = false;
  int precision = -1;  // -1: none
  bool precision_star = false;
  MsgLength length = MsgLength::kNone;
  char conversion = '\0';
  const char* end = nullptr;  // first character after the conversion
};

constexpr int kMaxFieldWidth = 1024;  // wider fields cannot fit any destination anyway

// Consumes all digits but stops adding once the cap is reached, so n cannot overflow: "99999"
// grows to 9999, skips the last digit and returns 1024. Without any digit it returns 0.
int ReadNumber(const char** p) {
  int n = 0;
  while (**p >= '0' && **p <= '9') {
    if (n < kMaxFieldWidth) n = n * 10 + (**p - '0');
    ++*p;
  }
  return n > kMaxFieldWidth ? kMaxFieldWidth : n;
}

// Parses the conversion that starts after the '%' at p. Returns false when the text does
// not form a conversion (it is then copied as it stands).
bool ParseConversion(const char* p, Conversion* conv) {
  size_t nflags = 0;
  // The test of *p comes first because strchr also finds the terminator of its own string.
  while (*p && strchr("-+ #0", *p)) {
    // Flags beyond the seventh are skipped but still consumed, so parsing goes on at the width.
    if (nflags + 1 < sizeof conv->flags) conv->flags[nflags++] = *p;
    ++p;
  }
  if (*p == '*') {
    conv->width_star = true;
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    // Leading zeros were already taken as flags, so "%08d" arrives here with the flag 0 and reads
    // width 8.
    conv->width = ReadNumber(&p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      conv->precision_star = true;
      ++p;
    } else {
      // A lone '.' gives precision 0, as in printf, and not the -1 of an absent one.
      conv->precision = ReadNumber(&p);
    }
  }
  switch (*p) {
    case 'h':
      conv->length = (p[1] == 'h') ? MsgLength::kChar : MsgLength::kShort;
      p += (p[1] == 'h') ? 2 : 1;
      break;
    case 'l':
      conv->length = (p[1] == 'l') ? MsgLength::kLongLong : MsgLength::kLong;
      p += (p[1] == 'l') ? 2 : 1;
      break;
    case 'q':
      conv->length = MsgLength::kLongLong;
      ++p;
      break;
    case 'j':
      conv->length = MsgLength::kMax;
      ++p;
      break;
    case 'z':
      conv->length = MsgLength::kSize;
      ++p;
      break;
    case 't':
      conv->length = MsgLength::kPtrDiff;
      ++p;
      break;
    case 'L':
      conv->length = MsgLength::kLongDouble;
      ++p;
      break;
    // Without the "64", p stays on the 'I', which is no conversion character, so the parse fails
    // below.
    case 'I':  // the 64-bit length of older message texts ("%I64d")
      if (p[1] == '6' && p[2] == '4') {
        conv->length = MsgLength::kInt64;
        p += 3;
      }
      break;
    default:
      break;
  }
  // The end of the text needs its own test, since strchr would report '\0' as found.
  if (*p == '\0' || !strchr("diouxXcspfFeEgGaAn", *p)) return false;
  conv->conversion = *p;
  conv->end = p + 1;
  return true;
}

// Builds the host printf format for one value of a known C type. Texts, characters and
// pointers keep only the '-' flag and no precision but that of %s, so that no flag
// combination the C library leaves undefined ever reaches it.
void BuildHostFormat(const Conversion& conv, int width, int precision, const char* length, char conversion,
                     char* host_format, size_t size) {
  const bool numeric = strchr("diouxXfFeEgGaA", conversion) != nullptr;
  // As large as the source array, so the filtered copy and its terminator fit.
  char flags[sizeof conv.flags] = "";
  size_t n = 0;
  for (const char* f = conv.flags; *f != '\0'; ++f) {
    if (numeric || *f == '-') flags[n++] = *f;
  }
  flags[n] = '\0';
  if (!numeric && conversion != 's') precision = -1;
  char width_text[16] = "";
  char precision_text[16] = "";
  if (width >= 0) snprintf(width_text, sizeof width_text, "%d", width);
  if (precision >= 0) snprintf(precision_text, sizeof precision_text, ".%d", precision);
  // Flag '-', width 8, precision 3, length "ll" and conversion 'd' give "%-8.3lld".
  snprintf(host_format, size, "%%%s%s%s%s%c", flags, width_text, precision_text, length, conversion);
}

// Narrows an integer argument the way its conversion's length asks for.
uint64_t Narrow(uint64_t value, MsgLength length, bool is_signed) {
  // The signed view extends the sign back to 64 bits: 0x1FF as kChar becomes -1 when signed and
  // 255 when unsigned. This lets the caller print every integer through one 64-bit format.
  switch (length) {
    case MsgLength::kChar:
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(value)))
                       : static_cast<unsigned char>(value);
    case MsgLength::kShort:
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(value)))
                       : static_cast<uint16_t>(value);
    case MsgLength::kNone:
    case MsgLength::kLong:  // message texts were written where long is 32 bits
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)))
                       : static_cast<uint32_t>(value);
    // The remaining lengths keep the whole 64-bit value.
    default:
      return value;
  }
}

// Takes arguments in printf order: a '*' width, a '*' precision, then the value. An absent
// argument is replaced by a default, so a short argument list still yields output for the rest of
// the text.
void FormatOne(const Conversion& conv, MsgArgSource& args, BoundedOut& out) {
  // A copy, because a negative '*' width adds a flag.
  Conversion adjusted = conv;
  int width = conv.width;
  int precision = conv.precision;
  uint64_t star = 0;
  if (conv.width_star) {
    // Only the low 32 bits count, since a word source hands over a full word. An absent width
    // becomes 0.
    int64_t w = args.NextInteger(MsgLength::kNone, true, &star) ? static_cast<int32_t>(star) : 0;
    if (w < 0) {  // a negative '*' width means left adjustment
      size_t n = strlen(adjusted.flags);
      if (n + 1 < sizeof adjusted.flags) adjusted.flags[n] = '-';
      // A width of -5 becomes the flag '-' and width 5. Working in 64 bits lets even the smallest
      // 32-bit value be negated without overflow.
      w = -w;
    }
    width = static_cast<int>(w > kMaxFieldWidth ? kMaxFieldWidth : w);
  }
  if (conv.precision_star) {
    // A negative or absent precision counts as none, which is not the same as 0: for %s, 0 would
    // print no characters.
    int64_t pr = args.NextInteger(MsgLength::kNone, true, &star) ? static_cast<int32_t>(star) : -1;
    precision = static_cast<int>(pr < 0 ? -1 : (pr > kMaxFieldWidth ? kMaxFieldWidth : pr));
  }

  char host_format[64];
  // Room for the longest number: the largest double under %f has 309 digits before the point, so
  // with a sign, the point and 1024 decimals it takes 1335 of the 1424 bytes.
  char piece[kMaxFieldWidth + 400];
  int written = 0;
  switch (conv.conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c': {
      bool is_signed = conv.conversion == 'd' || conv.conversion == 'i';
      uint64_t value = 0;
      if (!args.NextInteger(conv.length, is_signed, &value)) value = 0;
      // Must come before formatting, because the "ll" format below would otherwise show bits that
      // the conversion's length excludes.
      value = Narrow(value, conv.length, is_signed);
      if (conv.conversion == 'c') {
        BuildHostFormat(adjusted, width, precision, "", 'c', host_format, sizeof host_format);
        written =
            snprintf(piece, sizeof piece, host_format, static_cast<int>(static_cast<unsigned char>(value)));
      } else {
        BuildHostFormat(adjusted, width, precision, "ll", conv.conversion, host_format, sizeof host_format);
        written = is_signed
                      ? snprintf(piece, sizeof piece, host_format, static_cast<long long>(value))
                      : snprintf(piece, sizeof piece, host_format, static_cast<unsigned long long>(value));
      }
      break;
    }
    case 's': {
      const char* text = nullptr;
      // A null must not reach the host's %s, where its effect is undefined.
      if (!args.NextText(&text) || text == nullptr) text = "";
      BuildHostFormat(adjusted, width, precision, "", 's', host_format, sizeof host_format);
      // A long text is copied straight; only padding needs the host formatter.
      if (width <= 0 && precision < 0) {
        out.Put(text, strlen(text));
        return;
      }
      // With a precision, snprintf reads no more of the text than that many characters.
      written = snprintf(piece, sizeof piece, host_format, text);
      break;
    }
    case 'p': {
      const void* pointer = nullptr;
      if (!args.NextPointer(&pointer)) pointer = nullptr;
      BuildHostFormat(adjusted, width, precision, "", 'p', host_format, sizeof host_format);
      written = snprintf(piece, sizeof piece, host_format, pointer);
      break;
    }
    case 'n': {
      const void* ignored = nullptr;
      args.NextPointer(&ignored);  // consumed so later arguments stay in place; never written
      return;
    }
    default: {  // floating point
      double value = 0.0;
      if (!args.NextDouble(conv.length, &value)) value = 0.0;
      // No length modifier even for 'L', because NextDouble has already delivered a plain double.
      BuildHostFormat(adjusted, width, precision, "", conv.conversion, host_format, sizeof host_format);
      written = snprintf(piece, sizeof piece, host_format, value);
      break;
    }
  }
  // A negative result is a formatting error; the conversion then prints nothing.
  if (written < 0) return;
  size_t n = static_cast<size_t>(written);
  // snprintf returns the length the full output would have had, so the count is limited to the
  // 1423 characters piece can hold.
  if (n >= sizeof piece) n = sizeof piece - 1;
  // %c of a zero prints a NUL, which would end the message early; it prints as nothing.
  for (size_t i = 0; i < n; ++i) {
    if (piece[i] != '\0') out.Put(piece[i]);
  }
}

}  // namespace

// Copies the plain text between conversions and hands each parsed conversion to FormatOne. A null
// format leaves dest as an empty string, because constructing `out` has already terminated it.
// Once dest is full the walk continues, but further output is dropped.
size_t FormatMessage(char* dest, size_t size, const char* format, MsgArgSource& args) {
  BoundedOut out(dest, size);
  if (format == nullptr) return 0;
  const char* p = format;
  while (*p != '\0') {
    const char* percent = strchr(p, '%');
    if (percent == nullptr) {
      out.Put(p, strlen(p));
      break;
    }
    out.Put(p, static_cast<size_t>(percent - p));
    if (percent[1] == '%') {
      out.Put('%');
      p = percent + 2;
      continue;
    }
    // Made anew for each conversion, so no flag or width carries over from the one before.
    Conversion conv;
    // Only the '%' is copied here and the scan resumes right after it, so "%y%d" prints "%y" and
    // then formats the number. No argument has been taken yet, so the later ones stay aligned.
    if (!ParseConversion(percent + 1, &conv)) {
      out.Put('%');
      p = percent + 1;
      continue;
    }
    FormatOne(conv, args, out);
    p = conv.end;
  }
  return out.used();
}

// ---- WordArgSource ----

bool WordArgSource::Next(intptr_t* word) {
  // used_ stays put once the words run out, so every later request also fails.
  if (used_ >= count_) return false;
  *word = words_[used_++];
  return true;
}

// Hands over the full word whatever the length; Narrow in FormatOne cuts it down.
bool WordArgSource::NextInteger(MsgLength, bool, uint64_t* value) {
  intptr_t word;
  if (!Next(&word)) return false;
  *value = static_cast<uint64_t>(word);
  return true;
}

bool WordArgSource::NextDouble(MsgLength, double* value) {
  intptr_t word;
  if (!Next(&word)) return false;
  static_assert(sizeof word == sizeof *value, "a word holds the bits of a double");
  // Copies the bits and does not convert the number: a word holding the integer 1 does not come
  // out as 1.0.
  memcpy(value, &word, sizeof *value);
  return true;
}

// The word is taken as an address unchecked, so the caller must have stored a text pointer or null
// for each %s.
bool WordArgSource::NextText(const char** text) {
  intptr_t word;
  if (!Next(&word)) return false;
  *text = reinterpret_cast<const char*>(word);
  return true;
}

bool WordArgSource::NextPointer(const void** pointer) {
  intptr_t word;
  if (!Next(&word)) return false;
  *pointer = reinterpret_cast<const void*>(word);
  return true;
}

// ---- TypedArgSource ----

const MsgArg* TypedArgSource::Next() { return used_ < count_ ? &args_[used_++] : nullptr; }

bool TypedArgSource::NextInteger(MsgLength, bool, uint64_t* value) {
  const MsgArg* arg = Next();
  if (arg == nullptr) return false;
  switch (arg->kind) {
    case MsgArg::Kind::kSigned:
      *value = static_cast<uint64_t>(arg->i);
      break;
    case MsgArg::Kind::kUnsigned:
      *value = arg->u;
      break;
    // Drops the fraction, so -2.7 gives -2. The step through int64_t is needed because converting
    // a negative double straight to an unsigned type is undefined.
    case MsgArg::Kind::kDouble:
      *value = static_cast<uint64_t>(static_cast<int64_t>(arg->d));
      break;
    // A text or pointer given for an integer conversion yields its address as the number.
    case MsgArg::Kind::kText:
      *value = reinterpret_cast<uintptr_t>(arg->s);
      break;
    case MsgArg::Kind::kPointer:
      *value = reinterpret_cast<uintptr_t>(arg->p);
      break;
  }
  return true;
}

bool TypedArgSource::NextDouble(MsgLength, double* value) {
  const MsgArg* arg = Next();
  if (arg == nullptr) return false;
  switch (arg->kind) {
    case MsgArg::Kind::kSigned:
      *value = static_cast<double>(arg->i);
      break;
    case MsgArg::Kind::kUnsigned:
      *value = static_cast<double>(arg->u);
      break;
    case MsgArg::Kind::kDouble:
      *value = arg->d;
      break;
    // Texts and pointers have no floating value and give 0.0, yet the argument is used up.
    default:
      *value = 0.0;
      break;
  }
  return true;
}

bool TypedArgSource::NextText(const char** text) {
  const MsgArg* arg = Next();
  if (arg == nullptr) return false;
  // A number given for %s prints as nothing rather than being taken for an address.
  *text = arg->kind == MsgArg::Kind::kText ? arg->s : nullptr;
  return true;
}

bool TypedArgSource::NextPointer(const void** pointer) {
  const MsgArg* arg = Next();
  if (arg == nullptr) return false;
  switch (arg->kind) {
    case MsgArg::Kind::kText:
      *pointer = arg->s;
      break;
    case MsgArg::Kind::kPointer:
      *pointer = arg->p;
      break;
    case MsgArg::Kind::kDouble:
      *pointer = nullptr;
      break;
    default:
      *pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(arg->u));
      break;
  }
  return true;
}

// ---- VaArgSource ----

VaArgSource::VaArgSource(va_list args) { va_copy(args_, args); }

// Ends the copy made by the constructor; the caller still has to end its own list.
VaArgSource::~VaArgSource() { va_end(args_); }

// The type read must match what the caller passed, or this and later arguments are misread. Hence
// kLong reads a whole host long here, and Narrow reduces it to 32 bits afterwards.
bool VaArgSource::NextInteger(MsgLength length, bool is_signed, uint64_t* value) {
  switch (length) {
    case MsgLength::kLong:
      *value = is_signed ? static_cast<uint64_t>(va_arg(args_, long)) : va_arg(args_, unsigned long);
      break;
    case MsgLength::kLongLong:
    case MsgLength::kInt64:
      *value =
          is_signed ? static_cast<uint64_t>(va_arg(args_, long long)) : va_arg(args_, unsigned long long);
      break;
    case MsgLength::kMax:
      *value = is_signed ? static_cast<uint64_t>(va_arg(args_, intmax_t)) : va_arg(args_, uintmax_t);
      break;
    case MsgLength::kSize:
      *value = va_arg(args_, size_t);
      break;
    case MsgLength::kPtrDiff:
      *value = static_cast<uint64_t>(va_arg(args_, ptrdiff_t));
      break;
    default:  // char and short arrive promoted to int
      *value = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(va_arg(args_, int)))
                         : va_arg(args_, unsigned int);
      break;
  }
  return true;
}

// A long double must be read as its own type to keep the list in step; it then loses its extra
// precision.
bool VaArgSource::NextDouble(MsgLength length, double* value) {
  *value = length == MsgLength::kLongDouble ? static_cast<double>(va_arg(args_, long double))
                                            : va_arg(args_, double);
  return true;
}

bool VaArgSource::NextText(const char** text) {
  *text = va_arg(args_, const char*);
  return true;
}

bool VaArgSource::NextPointer(const void** pointer) {
  *pointer = va_arg(args_, const void*);
  return true;
}

}  // namespace kv
