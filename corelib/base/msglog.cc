// Log entries: a time stamp line with its continuation lines, written and flushed at once.
#include "kvbase/msglog.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "kvbase/kvtime.h"

namespace {

constexpr size_t kLineSize = 512;  // one entry, its terminator included
constexpr const char kTimeFormat[] = "%D %b. %Y %H:%M:%S";
constexpr size_t kContinuationIndent = 16;
constexpr int kMaxStatusArguments = 128;
constexpr int kMaxStatuses = 16;

// Bytes of `text` from `i` on that a viewer may take for a line end although they are no
// ASCII control character: the UTF-8 forms of the C1 controls (U+0080..U+009F, among them
// U+0085) and of the line and paragraph separators (U+2028, U+2029), and a byte
// 0x80..0x9F outside a UTF-8 form (a C1 control read as Latin-1). 0: none here.
size_t LineBreakerAt(const unsigned char* text, size_t n, size_t i) {
  const unsigned char c = text[i];
  if (c == 0xc2 && i + 1 < n && text[i + 1] >= 0x80 && text[i + 1] <= 0x9f) return 2;
  if (c == 0xe2 && i + 2 < n && text[i + 1] == 0x80 && (text[i + 2] == 0xa8 || text[i + 2] == 0xa9)) return 3;
  if (c < 0x80 || c > 0x9f) return 0;
  // A continuation byte of a multi-byte form stays; a stray one is escaped.
  size_t lead = i;
  while (lead > 0 && i - lead < 3 && (text[lead] & 0xc0) == 0x80) --lead;
  const unsigned char first = text[lead];
  const size_t length = first >= 0xf0 && first <= 0xf4 ? 4 : first >= 0xe0 ? 3 : first >= 0xc2 ? 2 : 0;
  if (lead == i || length == 0 || i - lead >= length || lead + length > n) return 1;
  for (size_t k = lead + 1; k < lead + length; ++k) {
    if ((text[k] & 0xc0) != 0x80) return 1;
  }
  return 0;
}

// A text as it may stand in a log: every control character becomes a visible escape (a
// backslash and n, r or t, else a backslash, x and two hex digits per byte), and so do
// the Unicode line breakers above, so that text from a peer can never start a line of
// its own that reads like a genuine entry, whatever reads the log. A single line end
// that closes the text is the caller's own and stays.
std::string Visible(const char* text) {
  static const char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  size_t n = strlen(text);
  const bool closing_line_end = n > 0 && text[n - 1] == '\n';
  if (closing_line_end) --n;
  out.reserve(n + 1);
  auto hex = [&out](unsigned char c) {
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  };
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const size_t breaker = LineBreakerAt(bytes, n, i);
      if (breaker == 0) {
        out.push_back(static_cast<char>(c));
      } else {
        for (size_t k = 0; k < breaker; ++k) hex(bytes[i + k]);
        i += breaker - 1;
      }
    } else if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      hex(c);
    }
  }
  if (closing_line_end) out.push_back('\n');
  return out;
}

// Builds one entry in a fixed buffer.
class LogEntry {
 public:
  LogEntry() {
    if (kvs_time_ascii(kvs_localtime_get(), kTimeFormat, line_, sizeof line_) != 1) line_[0] = '\0';
    used_ = strlen(line_);
  }

  // Appends the first text on the time line. One that does not fit is cut so that the
  // entry still ends with a line end, rather than gluing the next entry onto it.
  void AddFirst(const char* raw) {
    const std::string visible = Visible(raw ? raw : "");
    const char* text = visible.c_str();
    size_t room = sizeof line_ - 1 - used_;
    size_t n = strlen(text);
    if (2 + n > room) n = room >= 2 ? room - 2 : 0;
    Append(" ", 1);
    Append(text, n);
    Append("\n", 1);
  }

  // Appends a continuation line; returns false, adding nothing, when it does not fit.
  bool AddContinuation(const char* raw) {
    const std::string visible = Visible(raw ? raw : "");
    const char* text = visible.c_str();
    size_t n = strlen(text);
    if (kContinuationIndent + n + 1 > sizeof line_ - 1 - used_) return false;
    memset(line_ + used_, ' ', kContinuationIndent);
    used_ += kContinuationIndent;
    Append(text, n);
    Append("\n", 1);
    return true;
  }

  void AddAll(const char* const* texts, int n) {
    if (n <= 0) {
      AddFirst("");
      return;
    }
    AddFirst(texts[0]);
    for (int i = 1; i < n; ++i) {
      if (!AddContinuation(texts[i])) break;
    }
  }

  int Write(FILE* out, kvs_mutex* mutex) {
    if (out == nullptr) return EOF;
    if (mutex != nullptr) kvs_mutex_lock(mutex);
    fputs(line_, out);
    int result = fflush(out);
    if (mutex != nullptr) result = kvs_mutex_unlock(mutex);
    return result;
  }

 private:
  void Append(const char* text, size_t n) {
    size_t room = sizeof line_ - 1 - used_;
    if (n > room) n = room;
    memcpy(line_ + used_, text, n);
    used_ += n;
    line_[used_] = '\0';
  }

  char line_[kLineSize];
  size_t used_ = 0;
};

// Reads one group (status, argument count, arguments) from a C argument list and formats
// it into text.
void FormatGroupFromList(va_list* args, char* text) {
  KvStatus status = va_arg(*args, KvStatus);
  int argc = va_arg(*args, int);
  intptr_t words[kMaxStatusArguments];
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    intptr_t word = va_arg(*args, intptr_t);
    if (kept < kMaxStatusArguments) words[kept++] = word;
  }
  sts_msgl(text, status, kept, words);
}

}  // namespace

int msglog_putmsg(FILE* out, FILE*, kvs_mutex* mutex, const char* text) {
  LogEntry entry;
  entry.AddFirst(text);
  return entry.Write(out, mutex);
}

int msglog_putmsgs(FILE* out, FILE*, kvs_mutex* mutex, int n, ...) {
  LogEntry entry;
  va_list args;
  va_start(args, n);
  if (n <= 0) entry.AddFirst("");
  for (int i = 0; i < n; ++i) {
    const char* text = va_arg(args, const char*);
    if (i == 0) {
      entry.AddFirst(text);
    } else if (!entry.AddContinuation(text)) {
      break;
    }
  }
  va_end(args);
  return entry.Write(out, mutex);
}

int msglog_putmsgl(FILE* out, FILE*, kvs_mutex* mutex, int n, const char* const* texts) {
  LogEntry entry;
  entry.AddAll(texts, texts ? n : 0);
  return entry.Write(out, mutex);
}

int msglog_putsts(FILE* out, FILE*, kvs_mutex* mutex, KvStatus status, int argc, ...) {
  intptr_t words[kMaxStatusArguments];
  int kept = argc < 0 ? 0 : (argc > kMaxStatusArguments ? kMaxStatusArguments : argc);
  va_list args;
  va_start(args, argc);
  for (int i = 0; i < kept; ++i) words[i] = va_arg(args, intptr_t);
  va_end(args);
  char text[KV_STS_MSG_SIZE];
  sts_msgl(text, status, kept, words);
  return msglog_putmsg(out, nullptr, mutex, text);
}

int msglog_putstss(FILE* out, FILE*, kvs_mutex* mutex, int n, ...) {
  char texts[kMaxStatuses][KV_STS_MSG_SIZE];
  const char* lines[kMaxStatuses];
  int kept = n < 0 ? 0 : (n > kMaxStatuses ? kMaxStatuses : n);
  va_list args;
  va_start(args, n);
  for (int i = 0; i < kept; ++i) {
    FormatGroupFromList(&args, texts[i]);
    lines[i] = texts[i];
  }
  va_end(args);
  return msglog_putmsgl(out, nullptr, mutex, kept, lines);
}

int msglog_putstsl(FILE* out, FILE*, kvs_mutex* mutex, int n, const intptr_t* groups) {
  char texts[kMaxStatuses][KV_STS_MSG_SIZE];
  const char* lines[kMaxStatuses];
  int kept = (n < 0 || groups == nullptr) ? 0 : (n > kMaxStatuses ? kMaxStatuses : n);
  const intptr_t* next = groups;
  for (int i = 0; i < kept; ++i) {
    KvStatus status = static_cast<KvStatus>(next[0]);
    int argc = next[1] < 0 ? 0 : static_cast<int>(next[1]);
    sts_msgl(texts[i], status, argc, next + 2);
    lines[i] = texts[i];
    next += 2 + argc;
  }
  return msglog_putmsgl(out, nullptr, mutex, kept, lines);
}
