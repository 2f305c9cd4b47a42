// Database configuration file: line-by-line analysis that reports every faulty line.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfgfile_internal.h"
#include "kvbase/cfgdirs.h"
#include "kvbase/cfgfile.h"
#include "kvbase/devices.h"

namespace kv {
namespace cfg {
namespace {

// Splits a configuration file into words that remember their line, then walks them once and
// reports problems through the caller's callback. Tokenise builds the word list, Analyser consumes
// it with one index, and cfg_analyse_config_file opens the file and joins the two. An unknown word
// costs its line and the walk goes on, while a missing value or a malformed data-file list ends
// it. Values are not converted or checked against limits here.
constexpr off_t kAnalysedFileMax = 1 << 20;

struct Token {
  std::string text;
  int line;
};

// Splits the file into words with their line numbers. Comment lines and "#"
// comments at the end of a line are skipped; ":" ends a keyword word; "," and
// "|" are words of their own; a double-quoted path is one word.
std::vector<Token> Tokenise(const std::string& text) {
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (IsSpace(c)) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == ',' || c == '|') {
      tokens.push_back({std::string(1, c), line});
      ++i;
    } else if (c == '"') {
      // A quoted path ends at its closing quote or, without one, at the line end or the end of the
      // text. From "/a b" in quotes at index 0, close is 5, the word is /a b and i becomes 6.
      size_t close = text.find_first_of("\"\n", i + 1);
      if (close == std::string::npos || text[close] == '\n') close = text.find_first_of("\n", i + 1);
      if (close == std::string::npos) close = text.size();
      tokens.push_back({text.substr(i + 1, close - i - 1), line});
      // A line end is left in place so that the branch above still counts it.
      i = close < text.size() && text[close] == '"' ? close + 1 : close;
    } else {
      size_t start = i;
      while (i < text.size() && !IsSpace(text[i]) && text[i] != ',' && text[i] != '|' && text[i] != ':') ++i;
      std::string word = text.substr(start, i - start);
      if (i < text.size() && text[i] == ':') {
        word += ':';
        ++i;
      }
      tokens.push_back({word, line});
    }
  }
  return tokens;
}

bool IsKeywordWord(const std::string& word) { return !word.empty() && word.back() == ':'; }

std::string KeywordOf(const std::string& word) {
  return IsKeywordWord(word) ? word.substr(0, word.size() - 1) : word;
}

// Digits, optionally followed by one unit letter.
bool IsSize(const std::string& word) {
  size_t digits = word.find_first_not_of("0123456789");
  if (digits == 0) return false;
  if (digits == std::string::npos) return true;
  // The unit must be the last character: 100M passes (3 + 1 == 4), 10MB does not (2 + 1 != 4).
  return digits + 1 == word.size() && strchr("KMGPkmgp", word[digits]) != nullptr;
}

class Analyser {
 public:
  Analyser(std::vector<Token> tokens, cfg_error_callback callback)
      : tokens_(std::move(tokens)), callback_(callback) {}

  void Run() {
    bool after_list = false;
    while (i_ < tokens_.size()) {
      const Token& token = tokens_[i_];
      std::string name = KeywordOf(token.text);
      if (IsDataFileListKeyword(name)) {
        ++i_;
        if (!DataFileList()) return;
        after_list = true;
        continue;
      }
      if (FindKeyword(name.c_str()) == nullptr) {
        // Until a known keyword follows, a stray word after a list counts as a bad file entry
        // rather than an unknown keyword.
        if (after_list) {
          Report(callback_, STS_CFG_INVFILESPEC, token.text.c_str(), token.line);
        } else {
          Report(callback_, STS_CFG_UNKNOWNQUA, name.c_str(), token.line);
        }
        SkipLine(token.line);
        continue;
      }
      after_list = false;
      // A value is missing when the text ends here or the next word is itself a keyword with its
      // colon.
      if (i_ + 1 >= tokens_.size() || IsKeywordWord(tokens_[i_ + 1].text)) {
        Report(callback_, STS_CFG_NOVALUEQUA, name.c_str(), token.line);
        return;
      }
      i_ += 2;
    }
  }

 private:
  // Checks one data-file list; false when the analysis must end.
  bool DataFileList() {
    // Each round takes a path, an optional "|" with a mirror, and a size; a comma starts another
    // round. On success i_ stands at the first word after the list.
    for (;;) {
      if (i_ >= tokens_.size()) return EndOfFile();
      const Token& path = tokens_[i_++];
      if (i_ < tokens_.size() && tokens_[i_].text == "|") {
        ++i_;
        if (i_ >= tokens_.size()) return EndOfFile();
        ++i_;
      }
      if (i_ >= tokens_.size() || !IsSize(tokens_[i_].text)) {
        // Reported at the path's line, since the size word may be absent altogether.
        Report(callback_, STS_CFG_REQUIREDCAP, path.text.c_str(), path.line);
        return false;
      }
      ++i_;
      if (i_ >= tokens_.size() || tokens_[i_].text != ",") return true;
      ++i_;
    }
  }

  bool EndOfFile() {
    Report(callback_, STS_CFG_INVFORMAT);
    return false;
  }

  void SkipLine(int line) {
    while (i_ < tokens_.size() && tokens_[i_].line == line) ++i_;
  }

  std::vector<Token> tokens_;
  cfg_error_callback callback_;
  size_t i_ = 0;
};

}  // namespace
}  // namespace cfg
}  // namespace kv

KV_BEGIN_C

KvStatus cfg_analyse_config_file(const char* db, cfg_error_callback callback) {
  KvStatus status = kv::CheckDatabaseName(db);
  if (status != 1) return status;
  char name[CFG_PATH_SIZE];
  cfg_get_config_filename(db, name);
  struct stat st;
  if (stat(name, &st) != 0) {
    if (callback != nullptr) callback("CFG-I-INVFILE, Config File not found");
    return STS_CFG_CONFIGNOTFOUND;
  }
  std::ifstream in(name, std::ios::binary);
  // Files above 1048576 bytes are refused before any text is read.
  if (!in || !S_ISREG(st.st_mode) || st.st_size > kv::cfg::kAnalysedFileMax) {
    if (callback != nullptr) callback("CFG-I-INVFILE, Unable to open config file");
    return STS_CFG_CONFIGNOACCESS;
  }
  std::ostringstream text;
  text << in.rdbuf();
  kv::cfg::Analyser(kv::cfg::Tokenise(text.str()), callback).Run();
  // Success means that the analysis ran; faults found in the text show up in the callback alone.
  return 1;
}

KV_END_C
