// Texts of the administration tool: file tails and whole files, the NAME of a
// configuration text, list rows.
#include "kvdba/dba_texts.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kvsadm/kvsadm.h"

namespace kvdba {

namespace {

// Longer words are cut to this length, but NextWord still moves past the whole word, so the
// cut-off rest is not taken for the next one.
constexpr size_t kWordRoom = 255;

// Line feeds not preceded by a carriage return get one; `previous` is the character
// before the text.
std::string WithCarriageReturns(const std::string& text, char previous) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    // "a\nb\r\n" becomes "a\r\nb\r\n". If the text begins with a line feed, `previous` decides, so
    // a pair split by the start of the window gets no second carriage return.
    if (c == '\n' && previous != '\r') out += '\r';
    out += c;
    previous = c;
  }
  return out;
}

// The next blank-separated word from position, at most kWordRoom characters kept.
bool NextWord(const std::string& text, size_t* position, std::string* word) {
  size_t i = *position;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i >= text.size()) return false;
  const size_t start = i;
  while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  *word = text.substr(start, std::min(i - start, kWordRoom));
  *position = i;
  return true;
}

}  // namespace

std::string LogTail(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Covers an empty file and a failed tellg, which gives -1.
  if (size <= 0) return {};
  // One character more than the limit: the one before the window tells whether the
  // window begins a line.
  const std::streamoff start = size > static_cast<std::streamoff>(limit) ? size - static_cast<std::streamoff>(limit) - 1 : 0;
  // With 1000 bytes and a limit of 100, reading starts at 899 and gives 101 characters; the first
  // is only looked at and then removed.
  in.seekg(start);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char previous = '\0';
  bool at_line = start == 0;
  if (start > 0 && !raw.empty()) {
    previous = raw[0];
    at_line = previous == '\n';
    raw.erase(0, 1);
  }
  const std::string text = WithCarriageReturns(raw, previous);
  // The first line start from which the rest fits.
  size_t begin = at_line ? 0 : std::string::npos;
  // Even a window that begins a line can be too long now, because the added carriage returns count
  // towards the limit. With limit 10, "abcd\nefgh\n" grows to 12 and only "efgh\r\n" is returned.
  if (begin == std::string::npos || text.size() > limit) {
    begin = std::string::npos;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
      if (text.size() - (lf + 1) <= limit) {
        begin = lf + 1;
        break;
      }
    }
  }
  // Also taken when the only line feed that fits is the last character, as nothing would follow
  // it.
  if (begin == std::string::npos || begin >= text.size()) {
    // No line begins within the window: its last characters.
    return text.size() > limit ? text.substr(text.size() - limit) : text;
  }
  return text.substr(begin);
}

KvStatus ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return STS_ADM_READFAIL;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return 1;
}

KvStatus WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return STS_ADM_WRITEFAIL;
  out << text;
  // Buffered output may fail only when it is written out, so the flush has to come before the
  // stream is tested.
  out.flush();
  return out ? KvStatus{1} : KvStatus{STS_ADM_WRITEFAIL};
}

std::string ConfigTextName(const std::string& text) {
  // Accepts "NAME: x", "NAME:x", "NAME : x" and "NAME :x", each giving "x". A match without a
  // colon in one of these places, or without a value after a separate one, sends the search on to
  // the next NAME.
  for (size_t found = text.find("NAME"); found != std::string::npos; found = text.find("NAME", found + 1)) {
    size_t position = found;
    std::string first;
    std::string second;
    std::string third;
    if (!NextWord(text, &position, &first)) break;
    const bool has_second = NextWord(text, &position, &second);
    const bool has_third = has_second && NextWord(text, &position, &third);
    const size_t colon = first.find(':');
    if (!first.empty() && first.back() == ':') {
      if (has_second) return second;
    } else if (colon != std::string::npos) {
      return first.substr(colon + 1);
    } else if (has_second && second == ":") {
      if (has_third) return third;
    } else if (has_second && second[0] == ':') {
      return second.substr(1);
    }
  }
  return {};
}

bool ValidNewDatabaseName(const std::string& name) {
  // The letter test is added to the general name check, and the empty test must come first because
  // name[0] is examined next.
  return !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) &&
         kvsadm_check_dbname(name.c_str()) == 1;
}

const char* StateText(int32_t state) {
  // The numbers are those of the database list: dba_db_list sets 2 and dba_mark_online sets 1. Any
  // other value reads as not initialized.
  if (state == 2) return "Off Line";
  if (state == 1) return "ON LINE";
  return "Not Init";
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf only measures and uses up its argument list, so it works on a copy and the
  // original remains for the writing call. A format error or an empty result gives an empty
  // string.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

std::string Substitute(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  // Only the first "%1" is replaced, and a "%1" inside the value stays as it is. A pattern without
  // one comes back unchanged.
  const size_t at = out.find("%1");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace kvdba
