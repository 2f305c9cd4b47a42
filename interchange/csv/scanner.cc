// The CSV scanner: one matcher per token form, the longest match chosen over them.
#include "scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "kvplatform/utf.h"

namespace {

// Bytes read from the source at a time.
constexpr size_t kChunk = 64 * 1024;

// The character at p + i, or NUL past the end; no token form takes a NUL, so the NUL
// ends every match.
char At(const char* p, const char* end, size_t i) { return p + i < end ? p[i] : '\0'; }

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool DigitIn(char c, char low, char high) { return c >= low && c <= high; }

size_t DigitRun(const char* p, const char* end, size_t from) {
  size_t i = from;
  while (Digit(At(p, end, i))) ++i;
  return i - from;
}

// sign? digits: the length, 0 when no digit follows the sign.
size_t SignedDigits(const char* p, const char* end) {
  const size_t sign = At(p, end, 0) == '+' || At(p, end, 0) == '-' ? 1 : 0;
  const size_t digits = DigitRun(p, end, sign);
  return digits > 0 ? sign + digits : 0;
}

size_t Word(const char* p, const char* end, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i < n; ++i) {
    const char c = At(p, end, i);
    if (c == '\0' || (c | 0x20) != word[i]) return 0;
  }
  return n;
}

size_t MatchTrue(const char* p, const char* end) { return std::max(Word(p, end, "true"), Word(p, end, "yes")); }
size_t MatchFalse(const char* p, const char* end) { return std::max(Word(p, end, "false"), Word(p, end, "no")); }
size_t MatchInteger(const char* p, const char* end) { return SignedDigits(p, end); }

// [eE] sign? digits
size_t Exponent(const char* p, const char* end, size_t at) {
  const char e = At(p, end, at);
  if (e != 'e' && e != 'E') return 0;
  const size_t sign = At(p, end, at + 1) == '+' || At(p, end, at + 1) == '-' ? 1 : 0;
  const size_t digits = DigitRun(p, end, at + 1 + sign);
  return digits > 0 ? 1 + sign + digits : 0;
}

size_t MatchReal(const char* p, const char* end) {
  const size_t n = SignedDigits(p, end);
  if (n == 0) return 0;
  if (At(p, end, n) != '.') {
    const size_t e = Exponent(p, end, n);
    return e > 0 ? n + e : 0;
  }
  const size_t fraction = DigitRun(p, end, n + 1);
  if (fraction == 0) return n + 1;  // digits '.'
  return n + 1 + fraction + Exponent(p, end, n + 1 + fraction);
}

size_t MatchNumeric(const char* p, const char* end) {
  size_t n = SignedDigits(p, end);
  if (n == 0) return 0;
  if (At(p, end, n) == '.') n += 1 + DigitRun(p, end, n + 1);
  return At(p, end, n) == 'N' ? n + 1 : 0;
}

bool Separator(char c) { return c == '-' || c == '/'; }

// The lengths of every date form that matches at p (at most five of them).
struct DateLengths {
  size_t length[5];
  int count = 0;
  void Add(size_t n) { length[count++] = n; }
};

// Two or four digits of a year at `at`: adds the lengths up to and including them.
void AddYear(const char* p, const char* end, size_t at, DateLengths* out) {
  const size_t digits = DigitRun(p, end, at);
  if (digits >= 4) out->Add(at + 4);
  if (digits >= 2) out->Add(at + 2);
}

// A digit from [first_low, first_high], another digit, and a separator, at `at`.
bool Part(const char* p, const char* end, size_t at, char first_low, char first_high) {
  return DigitIn(At(p, end, at), first_low, first_high) && Digit(At(p, end, at + 1)) &&
         Separator(At(p, end, at + 2));
}

DateLengths DateForms(const char* p, const char* end) {
  DateLengths out;
  // month-day-year, day-month-year
  if (Part(p, end, 0, '0', '1') && Part(p, end, 3, '0', '3')) AddYear(p, end, 6, &out);
  if (Part(p, end, 0, '0', '3') && Part(p, end, 3, '0', '1')) AddYear(p, end, 6, &out);
  // year-month-day
  for (const size_t year : {size_t{4}, size_t{2}}) {
    if (DigitRun(p, end, 0) >= year && Separator(At(p, end, year)) && Part(p, end, year + 1, '0', '1') &&
        DigitIn(At(p, end, year + 4), '0', '3') && Digit(At(p, end, year + 5))) {
      out.Add(year + 6);
    }
  }
  return out;
}

size_t MatchDate(const char* p, const char* end) {
  const DateLengths forms = DateForms(p, end);
  size_t best = 0;
  for (int i = 0; i < forms.count; ++i) best = std::max(best, forms.length[i]);
  return best;
}

// hh:mm:ss with the hour's digits 0-2 and 0-3, then '.' and exactly six digits or nothing.
size_t MatchTime(const char* p, const char* end, size_t at) {
  const auto c = [&](size_t i) { return At(p, end, at + i); };
  if (!DigitIn(c(0), '0', '2') || !DigitIn(c(1), '0', '3') || c(2) != ':' || !DigitIn(c(3), '0', '5') ||
      !Digit(c(4)) || c(5) != ':' || !DigitIn(c(6), '0', '5') || !Digit(c(7))) {
    return 0;
  }
  return c(8) == '.' && DigitRun(p, end, at + 9) >= 6 ? 15 : 8;
}

size_t MatchTimestamp(const char* p, const char* end) {
  const DateLengths forms = DateForms(p, end);
  size_t best = 0;
  for (int i = 0; i < forms.count; ++i) {
    const size_t date = forms.length[i];
    if (At(p, end, date) != ' ') continue;
    const size_t time = MatchTime(p, end, date + 1);
    if (time > 0) best = std::max(best, date + 1 + time);
  }
  return best;
}

size_t MatchInterval(const char* p, const char* end) {
  const size_t days = SignedDigits(p, end);
  if (days == 0 || At(p, end, days) != ' ') return 0;
  const size_t time = MatchTime(p, end, days + 1);
  return time > 0 ? days + 1 + time : 0;
}

// Characters that end a text (besides the end of the line).
bool EndsText(char c) {
  switch (c) {
    case '\0': case '\b': case '\t': case '\n': case '\v': case '\f': case '\r': case ',': case ';':
      return true;
    default:
      return false;
  }
}

// The caller has taken a quote character that opens quoted text already: any other is text.
size_t MatchText(const char* p, const char* end) {
  const char first = At(p, end, 0);
  if (EndsText(first) || first == ' ') return 0;
  size_t n = 1;
  while (!EndsText(At(p, end, n))) ++n;
  return n;
}

// What a form's first characters must be for it to match at all, so that a field skips
// the forms that cannot take it: kNumber a digit after an optional sign, kDate a digit
// first and a date separator at the third or the fifth character.
enum class Start { kAny, kNumber, kDate };

struct Form {
  CsvToken token;
  size_t (*match)(const char*, const char*);
  Start start;
};

// In the order that settles ties.
constexpr Form kForms[] = {
    {kCsvTrue, MatchTrue, Start::kAny},
    {kCsvFalse, MatchFalse, Start::kAny},
    {kCsvInteger, MatchInteger, Start::kNumber},
    {kCsvReal, MatchReal, Start::kNumber},
    {kCsvNumeric, MatchNumeric, Start::kNumber},
    {kCsvDate, MatchDate, Start::kDate},
    {kCsvTimestamp, MatchTimestamp, Start::kDate},
    {kCsvInterval, MatchInterval, Start::kNumber},
    {kCsvText, MatchText, Start::kAny},
};

// Whether the text at p can start a token of a form that starts so.
bool MayStart(Start start, const char* p, const char* end) {
  switch (start) {
    case Start::kAny:
      return true;
    case Start::kNumber:
      return Digit(At(p, end, 0)) || ((At(p, end, 0) == '+' || At(p, end, 0) == '-') && Digit(At(p, end, 1)));
    case Start::kDate:
      return Digit(At(p, end, 0)) && (Separator(At(p, end, 2)) || Separator(At(p, end, 4)));
  }
  return true;
}

bool Delimiter(char c) { return c == '\t' || c == ',' || c == ';'; }

char Escaped(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return c;
  }
}

// Every form matches within the text a field's characters make (no form takes a
// character that ends text, and none starts with a space), so a field that the
// text form takes whole is settled by its shape alone when it is a plain word, whole
// number or decimal, the shapes of most fields: a word that no other form can start is
// text; sign? digits is an integer, and sign? digits '.' digits? a real (the first forms
// that take it whole). Returns the text's length with its token, or 0 for any other shape.
size_t PlainField(const char* p, const char* end, CsvToken* token) {
  const char first = At(p, end, 0);
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (letter) {
    // true/yes and false/no start with these.
    switch (first | 0x20) {
      case 't': case 'y': case 'f': case 'n':
        return 0;
      default:
        *token = kCsvText;
        return MatchText(p, end);
    }
  }
  const size_t digits = SignedDigits(p, end);
  if (digits == 0) return 0;
  if (EndsText(At(p, end, digits))) {
    *token = kCsvInteger;
    return digits;
  }
  if (At(p, end, digits) != '.') return 0;
  const size_t n = digits + 1 + DigitRun(p, end, digits + 1);
  if (!EndsText(At(p, end, n))) return 0;
  *token = kCsvReal;
  return n;
}

}  // namespace

CsvToken MatchCsvToken(const char* begin, const char* end, size_t* length) {
  CsvToken best = kCsvEnd;
  *length = PlainField(begin, end, &best);
  if (*length > 0) return best;
  for (const Form& form : kForms) {
    if (!MayStart(form.start, begin, end)) continue;
    const size_t n = form.match(begin, end);
    if (n > *length) {
      *length = n;
      best = form.token;
    }
  }
  return best;
}

CsvScanner CsvScanner::OverFile(FILE* file, char quote) {
  return CsvScanner([file](char* buffer, size_t size) { return fread(buffer, 1, size, file); }, quote);
}

CsvScanner CsvScanner::OverText(std::string text, char quote) {
  auto held = std::make_shared<std::string>(std::move(text));
  auto offset = std::make_shared<size_t>(0);
  return CsvScanner(
      [held, offset](char* buffer, size_t size) {
        const size_t n = std::min(size, held->size() - *offset);
        memcpy(buffer, held->data() + *offset, n);
        *offset += n;
        return n;
      },
      quote);
}

bool CsvScanner::Read() {
  std::string bytes(kChunk, '\0');
  for (;;) {
    size_t n = source_(bytes.data(), kChunk);
    size_t mark = 0;  // bytes of a byte-order mark at the front
    if (!started_) {
      started_ = true;
      // Enough bytes to tell a byte-order mark.
      while (n > 0 && n < 3) {
        const size_t more = source_(bytes.data() + n, kChunk - n);
        if (more == 0) break;
        n += more;
      }
      const std::string_view head(bytes.data(), n);
      if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        mark = 3;
      } else if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") {
        utf16_ = head[0] == '\xFF' ? 1 : 2;
        mark = 2;
      }
      n -= mark;
      if (n == 0 && mark > 0) continue;
    }
    if (utf16_ == 0) {
      buffer_.append(bytes.data() + mark, n);
      return n > 0;
    }
    raw_.append(bytes.data() + mark, n);
    std::u16string units;
    size_t used = 0;
    for (; used + 1 < raw_.size(); used += 2) {
      const auto low = static_cast<unsigned char>(raw_[used + (utf16_ == 1 ? 0 : 1)]);
      const auto high = static_cast<unsigned char>(raw_[used + (utf16_ == 1 ? 1 : 0)]);
      units.push_back(static_cast<char16_t>(high << 8 | low));
    }
    // A leading surrogate whose partner has not come yet waits for it.
    if (n > 0 && !units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) {
      units.pop_back();
      used -= 2;
    }
    raw_.erase(0, used);
    // What is left at the end of the input (an odd byte) reads as a replacement character.
    if (n == 0 && !raw_.empty()) {
      units.push_back(0xFFFD);
      raw_.clear();
    }
    const size_t before = buffer_.size();
    buffer_ += kv::platform::Utf16ToUtf8Replacing(units);
    if (buffer_.size() > before) return true;
    if (n == 0) return false;
  }
}

bool CsvScanner::Fill() {
  if (input_ended_) return false;
  const size_t drop = std::min(pos_, keep_);
  buffer_.erase(0, drop);
  pos_ -= drop;
  if (keep_ != std::string::npos) keep_ -= drop;
  line_end_known_ = false;
  if (!Read()) input_ended_ = true;
  return !input_ended_;
}

size_t CsvScanner::LineEnd() {
  if (line_end_known_) return line_end_;
  size_t searched = 0;  // bytes after pos_ known to hold no newline
  for (;;) {
    const char* from = buffer_.data() + pos_ + searched;
    const size_t left = buffer_.size() - pos_ - searched;
    if (const void* newline = memchr(from, '\n', left)) {
      line_end_ = static_cast<const char*>(newline) - buffer_.data();
      break;
    }
    searched += left;
    if (!Fill()) {
      line_end_ = buffer_.size();
      break;
    }
  }
  line_end_known_ = true;
  return line_end_;
}

int CsvScanner::Peek() {
  if (pos_ >= buffer_.size() && !Fill()) return -1;
  return static_cast<unsigned char>(buffer_[pos_]);
}

int CsvScanner::Take() {
  const int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

CsvToken CsvScanner::Malformed(CsvToken token, size_t newline, int line) {
  keep_ = std::string::npos;
  line_end_known_ = false;
  if (newline != std::string::npos) {
    pos_ = newline;
    line_ = line;
  } else {
    pos_ = LineEnd();
  }
  return token;
}

CsvToken CsvScanner::ReadQuoted() {
  text_.clear();
  const int open_line = line_;
  bool nul = false;
  for (;;) {
    int c = Take();
    if (c == quote_) {
      if (Peek() != quote_) break;
      Take();
    } else if (c == '\\') {
      c = Take();
      if (c >= 0) c = static_cast<unsigned char>(Escaped(static_cast<char>(c)));
    }
    if (c < 0) return Malformed(kCsvQuoteNotClosed, keep_, open_line);
    if (c == '\n') {
      ++line_;
      if (keep_ == std::string::npos) keep_ = pos_ - 1;
    }
    nul = nul || c == '\0';
    text_ += static_cast<char>(c);
  }
  while (Peek() == ' ' || Peek() == '\r') Take();
  const int next = Peek();
  // Read again from a newline in it, the lines of a malformed field are read once more at
  // most: a quote that opens a field there follows no quote, so the field's reading took
  // it as the first of a doubled pair, and it closes at once.
  if (next >= 0 && next != '\n' && !Delimiter(static_cast<char>(next))) {
    return Malformed(kCsvTextAfterQuote, keep_, open_line);
  }
  keep_ = std::string::npos;
  line_end_known_ = false;
  if (!nul) return kCsvQuoted;
  text_.assign(1, '\0');
  return Malformed(kCsvBadByte, std::string::npos, line_);
}

bool CsvScanner::BlankReturn() {
  const size_t end = LineEnd();
  size_t i = pos_ + 1;
  while (i < end && (buffer_[i] == ' ' || buffer_[i] == '\r')) ++i;
  return i == end || Delimiter(buffer_[i]);
}

CsvToken CsvScanner::Next() {
  for (;;) {
    const size_t end = LineEnd();
    if (pos_ == end) {
      if (pos_ == buffer_.size()) {
        text_.clear();
        return kCsvEnd;
      }
      ++pos_;
      ++line_;
      line_end_known_ = false;
      text_.assign(1, '\n');
      return kCsvLineEnd;
    }
    const char c = buffer_[pos_];
    if (Delimiter(c)) {
      ++pos_;
      text_.assign(1, c);
      return kCsvDelimiter;
    }
    if (c == quote_) {
      ++pos_;
      return ReadQuoted();
    }
    if (c == ' ' || (c == '\r' && BlankReturn())) {
      ++pos_;
      continue;
    }
    // The field's text: up to the first character that ends text, without its trailing
    // spaces. A control character where a field's text starts is a bad byte.
    size_t run = pos_;
    while (run < end && !EndsText(buffer_[run])) ++run;
    while (run > pos_ && buffer_[run - 1] == ' ') --run;
    if (run == pos_) {
      text_.assign(1, c);
      return Malformed(kCsvBadByte, std::string::npos, line_);
    }
    size_t length = 0;
    const CsvToken token = MatchCsvToken(buffer_.data() + pos_, buffer_.data() + run, &length);
    text_.assign(buffer_, pos_, length);
    pos_ += length;
    return token;
  }
}
