// In-memory form of a database configuration file, shared by its reader, writer and checker.
#ifndef KVBASE_CFGFILE_INTERNAL_H
#define KVBASE_CFGFILE_INTERNAL_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvbase/cfgfile.h"
#include "kvbase/htab.h"

namespace kv {
namespace cfg {

// Characters of configuration lines: blanks within a line, and blanks or line ends.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline bool IsSpace(char c) { return IsBlank(c) || c == '\n'; }

enum class ValueType { kText = 1, kInteger = 2, kReal = 3, kFlag = 4, kRange = 5 };

// Scope 2 values are also put into the process environment when read.
constexpr int kScopeFile = 1;
constexpr int kScopeFileAndEnvironment = 2;

// One row of the keyword table. Defaults and limits are texts, converted when
// used; null means none.
struct Keyword {
  const char* name;
  ValueType type;
  const char* default_value;
  const char* minimum;
  const char* maximum;
  const char* unit;
  int scope;
  const char* alias1;
  const char* alias2;
};

// The keyword of that name or alias, ignoring case; null when unknown.
const Keyword* FindKeyword(const char* name);
// True for the keywords that open the data-file list.
bool IsDataFileListKeyword(const std::string& name);

// Sequence numbers given to entries a setter adds to a file.
constexpr int kAddedValueSequence = 98;
constexpr int kAddedRangeSequence = 99;
constexpr int kAddedPathSequence = 100;
constexpr char kAdditionComment[] = "# Pelorin addition";
constexpr char kPathKey[] = "PATH";

constexpr size_t kValueKeySize = 20;  // keys compare over 20 characters
constexpr size_t kSiloKeySize = 201;  // data-file keys compare over 201 characters
constexpr size_t kSiloPathSize = 256;
constexpr size_t kSiloMirrorSize = 255;

// A setting, or (keyed "PATH") the place of the data-file list.
struct ValueEntry {
  htab_entry link;  // must stay first: the hash table writes through it
  char key[kValueKeySize + 1] = {0};
  const Keyword* keyword = nullptr;  // null for the data-file list
  std::string text;
  int32_t ivalue = 0;
  double rvalue = 0;
  int32_t low = 0;
  int32_t high = 0;
  char unit = 0;                      // CACHESIZ only: G, K, M or P
  int sequence = 0;                   // order in the file
  std::vector<std::string> comments;  // lines that stood before the entry
  std::string trailing_comment;       // "# ..." after the value on its line
};

struct SiloEntry {
  htab_entry link;  // must stay first: the hash table writes through it
  char path[kSiloPathSize] = {0};
  char mirror[kSiloMirrorSize] = {0};  // the second copy's path; empty when none
  bool is_mirror_copy = false;         // this entry describes a second copy
  int32_t size = 0;                    // as written, in units of `unit`
  char unit = 'K';                     // K, M, G or P
  int64_t partition_kb = -1;           // a raw partition given with size 0: its length
};

// A configuration file read into memory. Entries keep the order of the file.
class ConfigTable {
 public:
  ConfigTable();
  ~ConfigTable();
  ConfigTable(const ConfigTable&) = delete;
  ConfigTable& operator=(const ConfigTable&) = delete;

  bool ok() const { return values_ != nullptr && silos_ != nullptr; }

  ValueEntry* FindValue(const char* key) const;
  // Adds the entry; null when the key is present already.
  ValueEntry* AddValue(std::unique_ptr<ValueEntry> entry);

  SiloEntry* FindSilo(const char* path) const;
  SiloEntry* AddSilo(std::unique_ptr<SiloEntry> entry);
  void RemoveSilo(SiloEntry* entry);
  // The main entry whose mirror is the given path; null when none.
  SiloEntry* MainOfMirror(const char* mirror_path) const;

  const std::vector<std::unique_ptr<ValueEntry>>& values() const { return value_order_; }
  const std::vector<std::unique_ptr<SiloEntry>>& silos() const { return silo_order_; }
  htab* silo_table() const { return silos_; }

  // Comment lines after the last entry.
  std::vector<std::string>& tail_comments() { return tail_comments_; }
  const std::vector<std::string>& tail_comments() const { return tail_comments_; }

  // The value, or its default when absent (0 when neither).
  int32_t IntOrDefault(const char* key) const;
  // Page size in kilobytes used for conversions.
  int32_t PageSize() const;
  // Size of a data file in kilobytes.
  int64_t SiloKilobytes(const SiloEntry& entry) const;

 private:
  htab* values_;
  htab* silos_;
  std::vector<std::unique_ptr<ValueEntry>> value_order_;
  std::vector<std::unique_ptr<SiloEntry>> silo_order_;
  std::vector<std::string> tail_comments_;
};

// The process-wide table read last and the lock that serialises its users.
struct ConfigState {
  std::mutex mutex;
  std::unique_ptr<ConfigTable> table;
};
ConfigState& State();

// Reads db's file into State().table. REQUIRES: State().mutex held.
KvStatus ReadConfigLocked(const char* db, cfg_error_callback callback);

// Formats a CFG message and hands it to the callback (when there is one).
void Report(cfg_error_callback callback, KvStatus code, ...);

// Writes State().table back to db's file atomically. REQUIRES: State().mutex held.
KvStatus RewriteConfigLocked(const char* db);

}  // namespace cfg
}  // namespace kv

#endif
