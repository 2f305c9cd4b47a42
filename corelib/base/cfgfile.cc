// Database configuration file: keyword table, reader, checks and value queries.
#include "kvbase/cfgfile.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "cfgfile_internal.h"
#include "kvbase/aoc.h"
#include "kvbase/cfgdirs.h"
#include "kvbase/devices.h"
#include "kvbase/filetools.h"
#include "kvbase/settings.h"

namespace kv {
namespace cfg {
namespace {

using VT = ValueType;

// The keyword table; its rows, types, defaults and limits are part of the file format.
const Keyword kKeywords[] = {
    {"NAME", VT::kText, nullptr, nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"PAGESIZ", VT::kInteger, "8", "4", "63", "K", kScopeFile, nullptr, nullptr},
    {"CACHESIZ", VT::kInteger, "8192", "1250", nullptr, "Pages", kScopeFile, nullptr, nullptr},
    {"MINWQLEN", VT::kInteger, "6", "0", nullptr, "Pages", kScopeFile, nullptr, nullptr},
    {"MAXWQLEN", VT::kInteger, "0", "50", nullptr, "Pages", kScopeFile, nullptr, nullptr},
    {"OUTPAGES", VT::kInteger, "0", "0", nullptr, "Pages", kScopeFile, nullptr, nullptr},
    {"PINLISTSIZ", VT::kInteger, "32", "32", nullptr, "Pages", kScopeFile, nullptr, nullptr},
    {"MINPGFILL", VT::kReal, "0.5", "0", "1", nullptr, kScopeFile, nullptr, nullptr},
    {"STABSIZ", VT::kInteger, nullptr, nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"AUTOCOLLECT", VT::kInteger, "1", nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"AUTOEXTEND", VT::kInteger, "1", nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"MEMORYTRANS", VT::kInteger, "0", "0", nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"KVS_LOG_FACILITY", VT::kInteger, nullptr, "0", nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"RPC_LOG", VT::kFlag, nullptr, "0", nullptr, nullptr, kScopeFileAndEnvironment, nullptr, nullptr},
    {"RPC_TRACE", VT::kFlag, nullptr, "0", nullptr, nullptr, kScopeFileAndEnvironment, nullptr, nullptr},
    {"RPC_DEBUG", VT::kFlag, nullptr, "0", nullptr, nullptr, kScopeFileAndEnvironment, nullptr, nullptr},
    {"KVS_LOG_VERSION", VT::kInteger, "5", "0", nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"KVS_NOLOG", VT::kFlag, nullptr, "0", nullptr, nullptr, kScopeFileAndEnvironment, nullptr, nullptr},
    {"KVS_TRACE", VT::kInteger, nullptr, "0", nullptr, nullptr, kScopeFileAndEnvironment, nullptr, nullptr},
    {"KV_NOSYNCONF", VT::kFlag, "0", "0", nullptr, nullptr, kScopeFileAndEnvironment, nullptr, nullptr},
    {"NBTHREADS", VT::kInteger, "0", "0", "200", nullptr, kScopeFile, nullptr, nullptr},
    {"WTHREADS", VT::kInteger, "1", "0", "1", nullptr, kScopeFile, nullptr, nullptr},
    {"BTHREADS", VT::kInteger, "1", "0", "1", nullptr, kScopeFile, nullptr, nullptr},
    {"PARTITIONS", VT::kInteger, "16", "1", "4096", nullptr, kScopeFile, nullptr, nullptr},
    {"PREFETCHERS", VT::kFlag, "1", nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"DBGOPTS", VT::kInteger, "0", "0", "65535", nullptr, kScopeFile, nullptr, nullptr},
    {"SECURITY", VT::kInteger, "0", nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"NFSDEVICES", VT::kFlag, "0", nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
    {"PORTS", VT::kRange, nullptr, nullptr, nullptr, nullptr, kScopeFile, nullptr, nullptr},
};
// Change this count together with the rows. FindKeyword hands out pointers into the table and
// value entries keep them, so the rows must stay in static storage.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 29, "29 keywords");

constexpr uint32_t kValueBuckets = 127;
constexpr uint32_t kSiloBuckets = 31;
// The hash lengths limit how much of a key is hashed. Keys that compare equal must hash alike, so
// a hash must not depend on characters that the comparison ignores.
constexpr size_t kValueHashLength = 19;
constexpr size_t kSiloHashLength = 200;
constexpr off_t kConfigFileMax = 1 << 20;
// Counted in pages, so the smallest size in kilobytes depends on PAGESIZ.
constexpr int64_t kMinFilePages = 400;
// In kilobytes, so 2 GiB; a larger raw data file is compared with the real size of its partition.
constexpr int64_t kRawCheckedAboveKb = 2 * 1024 * 1024;
constexpr int64_t kCacheBytesMax = 2147483647;
constexpr int32_t kForbiddenSecurity = -977;

// Each character is weighted by its index, so the first one adds nothing: NAME gives 0*78 + 1*65 +
// 2*77 + 3*69 = 426. The sum is unsigned and may wrap without harm.
uint32_t PositionalHash(uintptr_t key, size_t length) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(key);
  uint32_t sum = 0;
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) sum += static_cast<uint32_t>(i) * text[i];
  return sum;
}
uint32_t ValueHash(uintptr_t key) { return PositionalHash(key, kValueHashLength); }
uint32_t SiloHash(uintptr_t key) { return PositionalHash(key, kSiloHashLength); }
// Keys are compared with case. A look-up must therefore use the spelling in the keyword table,
// which is why callers resolve a name through FindKeyword first and pass the name it holds.
int ValueKeyEqual(uintptr_t a, uintptr_t b) {
  return strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), kValueKeySize) == 0;
}
int SiloKeyEqual(uintptr_t a, uintptr_t b) {
  return strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), kSiloKeySize) == 0;
}
// The hash tables take keys as integers, here the address of the text. The text has to stay in
// place as long as its entry is in the table.
uintptr_t KeyOf(const char* text) { return reinterpret_cast<uintptr_t>(text); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Whole-text integer with base detection (0x hexadecimal, leading 0 octal) and
// an optional sign; false when it does not convert completely or leaves 32 bits.
bool ParseInt32(const std::string& word, int32_t* out) {
  // strtoll would skip leading white space by itself, so such a word is refused first.
  if (word.empty() || IsSpace(word[0])) return false;
  // strtoll sets errno on overflow but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  // Base 0 detects the notation: 16, 0x10 and 020 all give 16.
  long long v = strtoll(word.c_str(), &end, 0);
  if (errno != 0 || end == word.c_str() || *end != '\0') return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool ParseReal(const std::string& word, double* out) {
  if (word.empty() || IsSpace(word[0])) return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod(word.c_str(), &end);
  // strtod also accepts spellings of infinity and not-a-number; the isfinite test refuses them.
  if (errno != 0 || end == word.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "n" or "n-m" with 0 <= n <= m.
bool ParseRange(const std::string& word, int32_t* low, int32_t* high) {
  // Without a dash, find gives npos and first is the whole word, so 2000 yields low and high of
  // 2000, while 2000-2010 yields both ends. A leading dash leaves first empty and fails, and 1-2-3
  // fails on the dash inside the second part.
  size_t dash = word.find('-');
  std::string first = word.substr(0, dash);
  if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!ParseInt32(first, low)) return false;
  *high = *low;
  if (dash != std::string::npos) {
    std::string second = word.substr(dash + 1);
    if (second.empty() || second.find_first_not_of("0123456789") != std::string::npos) return false;
    if (!ParseInt32(second, high)) return false;
  }
  return *low <= *high;
}

bool IsUnitLetter(char c) { return c == 'K' || c == 'M' || c == 'G' || c == 'P'; }
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Cursor over the file's text; parse steps leave it after what they consumed.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Gives a zero character past the end, so callers can compare the next character without asking
  // AtEnd first.
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  // Stops at the end of the text, so pos_ does not run past it.
  void Advance(size_t n = 1) { pos_ = std::min(pos_ + n, text_.size()); }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }

  // The line starting here, without its line end; moves past the line end.
  std::string TakeLine() {
    // The last line may lack a line end; it then runs to the end of the text, and the minimum
    // below keeps the position in range.
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    std::string line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = std::min(end + 1, text_.size());
    return line;
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) Advance();
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) Advance();
  }
  // A word ends at white space or at one of the stop characters.
  std::string Word(const char* stops = "") {
    // Gives an empty string and does not move when the cursor already stands on a stop character,
    // so callers test for an empty word.
    size_t start = pos_;
    while (!AtEnd() && !IsSpace(Peek()) && strchr(stops, Peek()) == nullptr) Advance();
    return text_.substr(start, pos_ - start);
  }
  // A path: in double quotes (may hold blanks) or a word; false on a missing quote.
  bool Path(std::string* out) {
    if (Peek() != '"') {
      *out = Word(",|");
      return true;
    }
    size_t close = text_.find('"', pos_ + 1);
    size_t eol = text_.find('\n', pos_ + 1);
    // The closing quote must be on the same line. On failure the cursor has not moved.
    if (close == std::string::npos || (eol != std::string::npos && eol < close)) return false;
    *out = text_.substr(pos_ + 1, close - pos_ - 1);
    // An empty pair of quotes succeeds with an empty path, which ParseDataFile then refuses.
    pos_ = close + 1;
    return true;
  }
  // The rest of the current line must be blank or a "#" comment (returned).
  bool LineTail(std::string* comment) {
    SkipBlanks();
    comment->clear();
    if (!AtEnd() && Peek() == '#') {
      size_t end = text_.find('\n', pos_);
      if (end == std::string::npos) end = text_.size();
      *comment = text_.substr(pos_, end - pos_);
      while (!comment->empty() && comment->back() == '\r') comment->pop_back();
      // Stops in front of the line end, which the steps below consume.
      pos_ = end;
    }
    // The end of the text serves as a line end. On any other leftover character the result is
    // false and the cursor stays on it.
    if (AtEnd()) return true;
    if (Peek() != '\n') return false;
    Advance();
    return true;
  }

 private:
  // A reference and not a copy: the text must outlive the cursor. ReadConfigLocked holds it in a
  // local variable for the whole parse.
  const std::string& text_;
  size_t pos_ = 0;
};

// Reads one configuration file into a table, reporting through the callback.
class Reader {
 public:
  Reader(const std::string& text, ConfigTable* table, cfg_error_callback callback)
      : cursor_(text), table_(table), callback_(callback) {}

  KvStatus Parse();

 private:
  KvStatus ParseSetting(const std::string& name);
  KvStatus ParseValue(const Keyword& keyword, ValueEntry* entry);
  KvStatus ParseDataFiles();
  KvStatus ParseDataFile();
  KvStatus AddDataFile(const std::string& path, const std::string& mirror, int32_t size, char unit);
  // Skips the separators that may precede a value. A "-" directly before a
  // digit or a point is the value's sign and stays.
  void SkipValueSeparators();
  // Reports the faulty item and returns the status for the file as a whole, so that a parse step
  // can end with a single return.
  KvStatus Invalid(const char* what) {
    Report(callback_, STS_CFG_INVQUA, what);
    return STS_CFG_INVCONFIGFILE;
  }

  Cursor cursor_;
  ConfigTable* table_;
  cfg_error_callback callback_;
  // Blank and comment lines read since the last item. The next setting or data-file list takes
  // them over, and what is left at the end of the file becomes the table's tail comments.
  std::vector<std::string> pending_comments_;
  // Numbers the settings and the data-file list from 1 in the order of the file.
  int sequence_ = 0;
};

// Reads item by item and stops at the first one that fails. TakeLine serves to see the item's
// name; the cursor then goes back into the line so that the item's own parser reads the rest.
KvStatus Reader::Parse() {
  while (!cursor_.AtEnd()) {
    size_t line_start = cursor_.pos();
    std::string line = cursor_.TakeLine();
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') {
      pending_comments_.push_back(line);
      continue;
    }
    size_t colon = line.find(':');
    std::string name = Trim(colon == std::string::npos ? line : line.substr(0, colon));
    // Puts the cursor just behind the colon: for "PAGESIZ: 8" the colon is at index 7 and reading
    // resumes at index 8. Without a colon the whole line is the name and the cursor stands at its
    // end.
    cursor_.set_pos(line_start + (colon == std::string::npos ? line.size() : colon + 1));
    KvStatus status = IsDataFileListKeyword(name) ? ParseDataFiles() : ParseSetting(name);
    if (status != 1) return status;
  }
  table_->tail_comments() = std::move(pending_comments_);
  return 1;
}

void Reader::SkipValueSeparators() {
  while (!cursor_.AtEnd()) {
    char c = cursor_.Peek();
    if (IsSpace(c)) {
      cursor_.Advance();
    } else if (c == '-' && !IsDigit(cursor_.Peek(1)) && cursor_.Peek(1) != '.') {
      cursor_.Advance();
    } else {
      break;
    }
  }
}

// Builds one entry completely, with its value, line tail, number and comments, before the table
// gets it, so a setting that fails leaves no entry behind.
KvStatus Reader::ParseSetting(const std::string& name) {
  const Keyword* keyword = FindKeyword(name.c_str());
  if (keyword == nullptr) {
    Report(callback_, STS_CFG_UNKNOWNSTAT, name.c_str());
    return STS_CFG_INVCONFIGFILE;
  }
  auto entry = std::make_unique<ValueEntry>();
  // The key is the table's spelling and not the file's, because the file may use another case or
  // an alias while look-ups compare with case.
  snprintf(entry->key, sizeof(entry->key), "%s", keyword->name);
  entry->keyword = keyword;
  KvStatus status = ParseValue(*keyword, entry.get());
  if (status != 1) return status;
  if (!cursor_.LineTail(&entry->trailing_comment)) {
    Report(callback_, STS_CFG_UNKNOWNSTAT, keyword->name);
    return STS_CFG_INVCONFIGFILE;
  }
  entry->sequence = ++sequence_;
  entry->comments = std::move(pending_comments_);
  pending_comments_.clear();
  // Copied first, because the entry is moved into the table and the environment step below still
  // needs its text.
  std::string value_text = entry->text;
  if (table_->AddValue(std::move(entry)) == nullptr) {
    Report(callback_, STS_CFG_DUPITEM);
    return STS_CFG_DUPITEM;
  }
  // Done at once, with the value as written in the file. A later error in the file does not take
  // the environment setting back.
  if (keyword->scope == kScopeFileAndEnvironment) kvs_setenv(keyword->name, value_text.c_str());
  return 1;
}

KvStatus Reader::ParseValue(const Keyword& keyword, ValueEntry* entry) {
  SkipValueSeparators();
  std::string word = cursor_.Word();
  // Keeps the word as written, unit letter included; the conversions below work on their own copy.
  entry->text = word;
  if (word.empty()) return Invalid(keyword.name);
  switch (keyword.type) {
    case VT::kText:
      return 1;
    case VT::kInteger:
    case VT::kFlag: {
      // Only a cache size may carry a unit, and only directly after a digit: 64M gives unit M and
      // value 64. Without a unit the number already counts pages.
      if (strcmp(keyword.name, "CACHESIZ") == 0 && IsUnitLetter(UpperChar(word.back())) && word.size() > 1 &&
          IsDigit(word[word.size() - 2])) {
        entry->unit = UpperChar(word.back());
        word.pop_back();
      }
      // Flags are read as plain integers; that they are 0 or 1 is checked later by CheckLimits.
      return ParseInt32(word, &entry->ivalue) ? 1 : Invalid(keyword.name);
    }
    case VT::kReal:
      return ParseReal(word, &entry->rvalue) ? 1 : Invalid(keyword.name);
    case VT::kRange:
      return ParseRange(word, &entry->low, &entry->high) ? 1 : Invalid(keyword.name);
  }
  return Invalid(keyword.name);
}

KvStatus Reader::ParseDataFiles() {
  // Both spellings of the list keyword are stored under one key, so a second list is a duplicate
  // whichever spelling it uses.
  if (table_->FindValue(kPathKey) != nullptr) {
    Report(callback_, STS_CFG_DUPITEM);
    return STS_CFG_DUPITEM;
  }
  auto entry = std::make_unique<ValueEntry>();
  snprintf(entry->key, sizeof(entry->key), "%s", kPathKey);
  entry->sequence = ++sequence_;
  entry->comments = std::move(pending_comments_);
  pending_comments_.clear();
  // The pointer stays good while files are added: the table owns the entry through a unique_ptr,
  // and growing its vector moves the owner but not the entry.
  ValueEntry* list = table_->AddValue(std::move(entry));
  for (;;) {
    KvStatus status = ParseDataFile();
    if (status != 1) return status;
    cursor_.SkipBlanks();
    // A comma promises another data file; anything else ends the list and must pass the line-tail
    // check.
    if (cursor_.Peek() != ',') break;
    cursor_.Advance();
  }
  if (!cursor_.LineTail(&list->trailing_comment)) {
    Report(callback_, STS_CFG_UNKNOWNSTAT, kPathKey);
    return STS_CFG_INVCONFIGFILE;
  }
  return 1;
}

// Reads one path, an optional mirror after "|", and a size. For /d/a|/d/b 100M the path is /d/a,
// the mirror /d/b, the size 100 and the unit M.
KvStatus Reader::ParseDataFile() {
  cursor_.SkipSpace();
  std::string path, mirror;
  if (cursor_.AtEnd() || !cursor_.Path(&path) || path.empty()) return Invalid(kPathKey);
  cursor_.SkipBlanks();
  if (cursor_.Peek() == '|') {
    cursor_.Advance();
    cursor_.SkipBlanks();
    if (!cursor_.Path(&mirror) || mirror.empty()) return Invalid(path.c_str());
    cursor_.SkipBlanks();
  }
  // Stops at a comma as well, so a further file may follow the size without a blank.
  std::string size_word = cursor_.Word(",");
  // A size without a letter is in kilobytes.
  char unit = 'K';
  if (!size_word.empty() && !IsDigit(size_word.back())) {
    unit = UpperChar(size_word.back());
    size_word.pop_back();
    if (!IsUnitLetter(unit)) return Invalid(path.c_str());
  }
  int32_t size = 0;
  // The digit test comes first because ParseInt32 alone would accept a sign or a 0x prefix.
  if (size_word.empty() || size_word.find_first_not_of("0123456789") != std::string::npos ||
      !ParseInt32(size_word, &size)) {
    return Invalid(path.c_str());
  }
  return AddDataFile(path, mirror, size, unit);
}

KvStatus Reader::AddDataFile(const std::string& path, const std::string& mirror, int32_t size, char unit) {
  // Checked before copying: a path cut to the buffer would become another key and could clash with
  // a different file.
  if (path.size() >= kSiloPathSize) return Invalid(path.c_str());
  if (mirror.size() >= kSiloMirrorSize) return Invalid(mirror.c_str());
  // Main files and mirrors share one table, so a path may occur once in either role, and a file
  // cannot be its own mirror.
  if (table_->FindSilo(path.c_str()) != nullptr ||
      (!mirror.empty() && table_->FindSilo(mirror.c_str()) != nullptr) || path == mirror) {
    Report(callback_, STS_CFG_DUPFILE);
    return STS_CFG_DUPFILE;
  }
  auto main = std::make_unique<SiloEntry>();
  snprintf(main->path, sizeof(main->path), "%s", path.c_str());
  snprintf(main->mirror, sizeof(main->mirror), "%s", mirror.c_str());
  main->size = size;
  main->unit = unit;
  // Size 0 on a raw device means the whole partition, so its real size is looked up now. If that
  // fails, partition_kb keeps its initial value.
  if (size == 0 && IsRawDevicePath(main->path)) {
    uint64_t kb = 0;
    if (ft_part_size(main->path, &kb) == STS_SS_NORMAL) main->partition_kb = static_cast<int64_t>(kb);
  }
  table_->AddSilo(std::move(main));
  // The mirror gets an entry of its own, so that its path can be found and a later duplicate is
  // noticed. The flag lets the checks and the listings pass over it.
  if (!mirror.empty()) {
    auto copy = std::make_unique<SiloEntry>();
    snprintf(copy->path, sizeof(copy->path), "%s", mirror.c_str());
    copy->is_mirror_copy = true;
    copy->size = size;
    copy->unit = unit;
    table_->AddSilo(std::move(copy));
  }
  return 1;
}

// Turns a cache size given with a unit into pages (rounded up).
void CacheSizeToPages(ConfigTable* table) {
  ValueEntry* cache = table->FindValue("CACHESIZ");
  // No unit means pages already, and P marks a size that was converted, so running this again
  // changes nothing.
  if (cache == nullptr || cache->unit == 0 || cache->unit == 'P') return;
  // A unit of K needs no scaling; M and G are brought to kilobytes in 64 bits.
  int64_t kb = cache->ivalue;
  if (cache->unit == 'M') kb *= 1024;
  if (cache->unit == 'G') kb *= 1048576;
  // PAGESIZ may stand after CACHESIZ in the file, so this has to wait until the whole file is
  // read. The lower bound of 1 keeps the division defined.
  int64_t page = std::max<int32_t>(table->PageSize(), 1);
  // 64M with 8 KB pages gives (65536 + 7) / 8 = 8192 pages; 10K with 4 KB pages gives (10 + 3) / 4
  // = 3.
  int64_t pages = kb >= 0 ? (kb + page - 1) / page : kb / page;
  cache->ivalue = static_cast<int32_t>(std::clamp<int64_t>(pages, INT32_MIN, INT32_MAX));
  cache->unit = 'P';
}

// Runs every check on a table read completely; false when any failed.
class Checker {
 public:
  Checker(const ConfigTable& table, const char* db, cfg_error_callback callback)
      : table_(table), db_(db), callback_(callback) {}

  // The checks do not stop at the first failure, so one run reports problems from all groups. The
  // result is false as soon as one of them called Fail.
  bool Run() {
    CheckLimits();
    CheckName();
    CheckSecurity();
    CheckPageAndCache();
    CheckQueues();
    CheckDataFiles();
    return ok_;
  }

 private:
  // Unlike Report, this also records the failure, and does so even when there is no callback to
  // tell.
  void Fail(KvStatus code, ...) {
    char message[KV_STS_MSG_SIZE];
    va_list args;
    va_start(args, code);
    sts_msg_va_l_from_tab(nullptr, message, code, args);
    va_end(args);
    if (callback_ != nullptr) callback_(message);
    ok_ = false;
  }

  void CheckLimits() {
    for (const auto& entry : table_.values()) {
      const Keyword* k = entry->keyword;
      // The entry for the data-file list has no keyword; its files are checked by CheckDataFiles.
      if (k == nullptr) continue;
      if (k->type == VT::kFlag) {
        if (entry->ivalue != 0 && entry->ivalue != 1) Fail(STS_CFG_INVQUA, k->name);
        continue;
      }
      if (k->type != VT::kInteger && k->type != VT::kReal) continue;
      // A 32-bit integer fits a double exactly, so one comparison serves both types.
      double value = k->type == VT::kReal ? entry->rvalue : entry->ivalue;
      // The default always passes: a queue length of 0 means "not limited".
      if (k->default_value != nullptr && value == strtod(k->default_value, nullptr)) continue;
      const char* unit = k->unit != nullptr ? k->unit : "";
      // With a default of 0 and a minimum of 50, MAXWQLEN passes at 0 and at 50 but fails at 30.
      if (k->minimum != nullptr && value < strtod(k->minimum, nullptr))
        Fail(STS_CFG_GREATERQUA, k->name, k->minimum, unit);
      if (k->maximum != nullptr && value > strtod(k->maximum, nullptr))
        Fail(STS_CFG_LESSQUA, k->name, k->maximum, unit);
    }
  }

  void CheckName() {
    ValueEntry* name = table_.FindValue("NAME");
    if (name == nullptr) {
      Fail(STS_CFG_NOQUA, "NAME");
    } else if (aoccasecmp(name->text.c_str(), db_) != 0) {
      Fail(STS_CFG_MISMATCHQUA);
    }
  }

  void CheckSecurity() {
    ValueEntry* security = table_.FindValue("SECURITY");
    if (security != nullptr && security->ivalue == kForbiddenSecurity) Fail(STS_CFG_NOQUA, "SECURITY");
  }

  void CheckPageAndCache() {
    int32_t page = table_.PageSize();
    if (page % 2 != 0) Fail(STS_CFG_EVENVALREQ, page, "PAGESIZ");
    // Computed in 64 bits, since the product can exceed 32. With 8 KB pages 262143 pages still
    // pass, while 262144 pages make 2147483648 bytes, one more than allowed.
    int64_t bytes = static_cast<int64_t>(table_.IntOrDefault("CACHESIZ")) * page * 1024;
    if (bytes > kCacheBytesMax) Fail(STS_CFG_INVCACHEMAXCAP);
  }

  // Compares settings with each other, taking the default for one that the file leaves out. A
  // cache of 8192 pages allows 2048 for OUTPAGES and MINWQLEN and 4096 for MAXWQLEN; the divisions
  // round down.
  void CheckQueues() {
    int32_t cache = table_.IntOrDefault("CACHESIZ");
    int32_t min_queue = table_.IntOrDefault("MINWQLEN");
    int32_t max_queue = table_.IntOrDefault("MAXWQLEN");
    // A MAXWQLEN of 0 sets no limit, so there is nothing for MINWQLEN to stay below.
    if (max_queue != 0 && min_queue >= max_queue) Fail(STS_CFG_WRONGVALUES, "MINWQLEN", "MAXWQLEN");
    if (table_.IntOrDefault("OUTPAGES") > cache / 4) Fail(STS_CFG_WRONGVALUES, "OUTPAGES", "CACHESIZ/4");
    if (min_queue > cache / 4) Fail(STS_CFG_WRONGVALUES, "MINWQLEN", "CACHESIZ/4");
    if (max_queue > cache / 2) Fail(STS_CFG_WRONGVALUES, "MAXWQLEN", "CACHESIZ/2");
  }

  void CheckDataFiles() {
    int32_t page = std::max<int32_t>(table_.PageSize(), 1);
    int files = 0;
    for (const auto& silo : table_.silos()) {
      // A mirror copy has the size of its main file and would be reported twice.
      if (silo->is_mirror_copy) continue;
      ++files;
      bool raw = IsRawDevicePath(silo->path);
      int64_t kb = table_.SiloKilobytes(*silo);
      // Sizes are handed out as 32-bit kilobytes, so a larger one fails here and skips the
      // remaining checks.
      if (kb > INT32_MAX) {
        Fail(STS_CFG_INVQUA, silo->path);
        continue;
      }
      // With 8 KB pages a file needs 3200 KB: 3199 / 8 is 399 and fails. A raw device given with
      // size 0 is exempt, as its size is whatever the partition has.
      if (kb / page < kMinFilePages && !(raw && silo->size == 0)) {
        Fail(STS_CFG_INVFILEMINCAP, silo->path, static_cast<int>(kMinFilePages));
      }
      if (raw && kb > kRawCheckedAboveKb) CheckPartitionHolds(*silo, kb);
    }
    if (files == 0) Fail(STS_CFG_NOFILE);
  }

  // Each failure has its own message: the path cannot be examined, is neither a block device nor a
  // regular file, cannot be measured, or is smaller than the configured size.
  void CheckPartitionHolds(const SiloEntry& silo, int64_t kb) {
    struct stat st;
    if (stat(silo.path, &st) != 0) {
      Fail(STS_CFG_OPENPARTFAILED);
      return;
    }
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
      Fail(STS_CFG_NOTADEVICE);
      return;
    }
    uint64_t part_kb = 0;
    if (ft_part_size(silo.path, &part_kb) != STS_SS_NORMAL) {
      Fail(STS_CFG_OPENPARTFAILED);
    } else if (static_cast<int64_t>(part_kb) < kb) {
      Fail(STS_CFG_INVPARTMAXCAP, silo.path);
    }
  }

  const ConfigTable& table_;
  const char* db_;
  cfg_error_callback callback_;
  bool ok_ = true;
};

// The file's text; CONFIGNOTFOUND or CONFIGNOACCESS when it cannot be had.
KvStatus LoadConfigText(const char* db, std::string* text, std::string* file_name,
                        cfg_error_callback callback) {
  char name[CFG_PATH_SIZE];
  cfg_get_config_filename(db, name);
  *file_name = name;
  struct stat st;
  // stat runs before the open so that a missing file and one that cannot be read give different
  // results.
  if (stat(name, &st) != 0) {
    const char* dir = kvs_getenv_registry("KORVANE_CFG");
    // Names the directory searched; without the setting the name is relative, hence the current
    // directory.
    Report(callback, STS_CFG_CONFIGNOTFOUND, dir != nullptr ? dir : ".");
    return STS_CFG_CONFIGNOTFOUND;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in || !S_ISREG(st.st_mode)) {
    Report(callback, STS_CFG_CONFIGNOACCESS);
    return STS_CFG_CONFIGNOACCESS;
  }
  // Refused by size before any of the text is loaded.
  if (st.st_size > kConfigFileMax) {
    Report(callback, STS_CFG_UNKNOWNSTAT, name);
    return STS_CFG_INVCONFIGFILE;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return 1;
}

}  // namespace

// Accepts the name or either alias in any case and returns the row, or nullptr for an unknown or
// null name. Callers use the row's name as the key for table look-ups.
const Keyword* FindKeyword(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Keyword& k : kKeywords) {
    if (aoccasecmp(k.name, name) == 0) return &k;
    if (k.alias1 != nullptr && aoccasecmp(k.alias1, name) == 0) return &k;
    if (k.alias2 != nullptr && aoccasecmp(k.alias2, name) == 0) return &k;
  }
  return nullptr;
}

// These two words have no row in the keyword table, so both the reader and the analyser have to
// ask this before FindKeyword, which would call them unknown.
bool IsDataFileListKeyword(const std::string& name) {
  return aoccasecmp(name.c_str(), "PATH") == 0 || aoccasecmp(name.c_str(), "FILE") == 0;
}

// The hash tables only index the entries; value_order_ and silo_order_ own them and keep the order
// of the file. Test ok() before using a new table.
ConfigTable::ConfigTable()
    : values_(htab_make(kValueBuckets, ValueHash, ValueKeyEqual, nullptr, nullptr)),
      silos_(htab_make(kSiloBuckets, SiloHash, SiloKeyEqual, nullptr, nullptr)) {}

ConfigTable::~ConfigTable() {
  // A destructor's body runs before the members are destroyed, so the indexes go while the entries
  // that hold their keys still exist.
  htab_unmake(values_);
  htab_unmake(silos_);
}

ValueEntry* ConfigTable::FindValue(const char* key) const {
  return static_cast<ValueEntry*>(htab_lookup(values_, KeyOf(key)));
}

// Returns nullptr when the hash table does not take the entry, which is then freed with the
// argument. The key lies inside the entry itself, and moving the unique_ptr does not move that
// object.
ValueEntry* ConfigTable::AddValue(std::unique_ptr<ValueEntry> entry) {
  if (htab_insert(values_, KeyOf(entry->key), entry.get()) == nullptr) return nullptr;
  value_order_.push_back(std::move(entry));
  return value_order_.back().get();
}

SiloEntry* ConfigTable::FindSilo(const char* path) const {
  return static_cast<SiloEntry*>(htab_lookup(silos_, KeyOf(path)));
}

SiloEntry* ConfigTable::AddSilo(std::unique_ptr<SiloEntry> entry) {
  if (htab_insert(silos_, KeyOf(entry->path), entry.get()) == nullptr) return nullptr;
  silo_order_.push_back(std::move(entry));
  return silo_order_.back().get();
}

void ConfigTable::RemoveSilo(SiloEntry* entry) {
  // Must come before the erase, which frees the entry and with it the key. The caller's pointer is
  // dangling after this call.
  htab_remove(silos_, KeyOf(entry->path));
  silo_order_.erase(std::remove_if(silo_order_.begin(), silo_order_.end(),
                                   [entry](const std::unique_ptr<SiloEntry>& e) { return e.get() == entry; }),
                    silo_order_.end());
}

// Searches the main files for the one that names this mirror. Pass a non-empty path: an empty one
// matches a file without a mirror.
SiloEntry* ConfigTable::MainOfMirror(const char* mirror_path) const {
  for (const auto& silo : silo_order_) {
    if (!silo->is_mirror_copy && strcmp(silo->mirror, mirror_path) == 0) return silo.get();
  }
  return nullptr;
}

// The file's value wins, then the keyword's default, then 0. The key must be spelt as in the
// keyword table, since FindValue compares with case.
int32_t ConfigTable::IntOrDefault(const char* key) const {
  if (ValueEntry* entry = FindValue(key)) return entry->ivalue;
  const Keyword* keyword = FindKeyword(key);
  if (keyword == nullptr || keyword->default_value == nullptr) return 0;
  return static_cast<int32_t>(strtol(keyword->default_value, nullptr, 10));
}

int32_t ConfigTable::PageSize() const { return IntOrDefault("PAGESIZ"); }

int64_t ConfigTable::SiloKilobytes(const SiloEntry& entry) const {
  // A known partition size stands in for a configured size of 0.
  if (entry.size == 0 && entry.partition_kb >= 0) return entry.partition_kb;
  int64_t size = entry.size;
  switch (entry.unit) {
    case 'M':
      return size * 1024;
    case 'G':
      return size * 1048576;
    // Sizes in pages depend on PAGESIZ: 1000P with 8 KB pages is 8000 KB. The default branch
    // covers K.
    case 'P':
      return size * PageSize();
    default:
      return size;
  }
}

ConfigState& State() {
  // Created on first use, which the language makes thread-safe, and not destroyed, so it can still
  // be used while the program exits.
  static ConfigState* state = new ConfigState();
  return *state;
}

void Report(cfg_error_callback callback, KvStatus code, ...) {
  // Without a callback nobody sees the message, so it is not even formatted.
  if (callback == nullptr) return;
  char message[KV_STS_MSG_SIZE];
  va_list args;
  va_start(args, code);
  sts_msg_va_l_from_tab(nullptr, message, code, args);
  va_end(args);
  callback(message);
}

// The caller must hold State().mutex. Loads the text, parses it into a new table, converts the
// cache size, checks the result and then publishes it.
KvStatus ReadConfigLocked(const char* db, cfg_error_callback callback) {
  KvStatus status = kv::CheckDatabaseName(db);
  if (status != 1) return status;
  std::string text, file_name;
  status = LoadConfigText(db, &text, &file_name, callback);
  if (status != 1) return status;
  ConfigState& state = State();
  // From here on the previous configuration is gone: a parse error leaves no table at all. A bad
  // name or a file that cannot be loaded returns earlier and keeps the old one.
  state.table.reset();
  auto table = std::make_unique<ConfigTable>();
  if (!table->ok()) return STS_CFG_INSFMEM;
  status = Reader(text, table.get(), callback).Parse();
  if (status != 1) return status;
  // Has to precede the checks, which compare CACHESIZ with limits given in pages.
  CacheSizeToPages(table.get());
  bool checks_passed = Checker(*table, db, callback).Run();
  // The table is kept even when checks failed, so its values can be queried although the caller
  // gets STS_CFG_FATAL.
  state.table = std::move(table);
  return checks_passed ? KvStatus{1} : STS_CFG_FATAL;
}

}  // namespace cfg
}  // namespace kv

using kv::cfg::State;

namespace {

int32_t SiloSizeKb(const kv::cfg::ConfigTable& table, const kv::cfg::SiloEntry& silo) {
  // Keeps the size within 0 and the 32-bit maximum, because a table that failed its checks may
  // hold larger ones.
  return static_cast<int32_t>(std::clamp<int64_t>(table.SiloKilobytes(silo), 0, INT32_MAX));
}

}  // namespace

namespace kv {

// Returns copies made under the lock, in the order of the file, so the list stays valid when the
// configuration is read again. Without a configuration it is empty.
std::vector<ConfigDataFile> ConfigDataFiles() {
  std::lock_guard<std::mutex> lock(State().mutex);
  std::vector<ConfigDataFile> files;
  if (State().table == nullptr) return files;
  const cfg::ConfigTable& table = *State().table;
  for (const auto& silo : table.silos()) {
    if (!silo->is_mirror_copy) files.push_back(ConfigDataFile{silo->path, silo->mirror, SiloSizeKb(table, *silo)});
  }
  return files;
}

}  // namespace kv

KV_BEGIN_C

KvStatus cfg_read_config_file(const char* db, cfg_error_callback callback) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return kv::cfg::ReadConfigLocked(db, callback);
}

// Gives the same number through value, if not null, and as the result. It is 0 when the keyword is
// unknown, not in the file or no file was read; defaults come from cfg_get_default_ivalue instead.
int32_t cfg_get_config_ivalue(const char* keyword, int32_t* value) {
  std::lock_guard<std::mutex> lock(State().mutex);
  int32_t result = 0;
  const kv::cfg::Keyword* k = kv::cfg::FindKeyword(keyword);
  kv::cfg::ValueEntry* entry =
      k != nullptr && State().table != nullptr ? State().table->FindValue(k->name) : nullptr;
  if (entry != nullptr && k->type == kv::cfg::ValueType::kReal) {
    // The cast drops the fraction, so 0.5 becomes 0; the clamp keeps it defined for large values.
    result = static_cast<int32_t>(std::clamp(entry->rvalue, -2147483648.0, 2147483647.0));
  } else if (entry != nullptr) {
    result = entry->ivalue;
  }
  if (value != nullptr) *value = result;
  return result;
}

int cfg_get_config_rgvalue(const char* keyword, int32_t* low, int32_t* high) {
  std::lock_guard<std::mutex> lock(State().mutex);
  *low = 0;
  *high = 0;
  const kv::cfg::Keyword* k = kv::cfg::FindKeyword(keyword);
  // A failed query leaves both ends at 0, as set above.
  if (k == nullptr || State().table == nullptr) return 0;
  kv::cfg::ValueEntry* entry = State().table->FindValue(k->name);
  if (entry == nullptr) return 0;
  *low = entry->low;
  *high = entry->high;
  return 1;
}

// Needs no lock because it reads the constant keyword table alone. When it returns 0, the caller's
// value is untouched.
int cfg_get_default_ivalue(const char* keyword, int32_t* value) {
  const kv::cfg::Keyword* k = kv::cfg::FindKeyword(keyword);
  if (k == nullptr || k->default_value == nullptr) return 0;
  *value = static_cast<int32_t>(strtol(k->default_value, nullptr, 10));
  return 1;
}

// Hands out one main data file per call and returns 0 after the last. The position lives in the
// caller's cursor and bucket, and the lock is held just for the call, so the configuration must
// not be read again in the middle of a walk: that frees the table being walked. Each output may be
// null; the text buffers need CFG_SILO_PATH_SIZE and CFG_SILO_MIRROR_SIZE bytes.
int cfg_silo_config_enumerate(char* path, char* mirror, int32_t* size_kb, void** cursor, uint32_t* bucket) {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (State().table == nullptr) return 0;
  const kv::cfg::ConfigTable& table = *State().table;
  while (void* raw = htab_next(table.silo_table(), cursor, bucket)) {
    auto* silo = static_cast<kv::cfg::SiloEntry*>(raw);
    // Mirror copies are passed over within the same call, since the main entry already carries the
    // mirror's path.
    if (silo->is_mirror_copy) continue;
    if (path != nullptr) snprintf(path, CFG_SILO_PATH_SIZE, "%s", silo->path);
    if (mirror != nullptr) snprintf(mirror, CFG_SILO_MIRROR_SIZE, "%s", silo->mirror);
    if (size_kb != nullptr) *size_kb = SiloSizeKb(table, *silo);
    return 1;
  }
  return 0;
}

KV_END_C
