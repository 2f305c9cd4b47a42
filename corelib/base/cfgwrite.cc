// Database configuration file: the setters and the atomic rewrite that keeps every comment.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cfgfile_internal.h"
#include "kvbase/cfgdirs.h"
#include "kvbase/cfgfile.h"

namespace kv {
namespace cfg {
namespace {

// A missing data file is a failure, whatever severity its message carries.
const KvStatus kNoFileFailure = KV_STS_WITH_SEV(STS_CFG_NOFILE, KV_SEV_ERROR);

// Each setter takes the state mutex, rereads the configuration file into State().table, edits that
// table, and then has the whole file rendered and replaced. Everything in the output comes from
// the table, comments included, so whatever the table does not hold is lost from the file. Numbers
// are rendered from their parsed fields, not from the text that was read. An edit that is refused
// returns before the rewrite, which leaves the file on disk as it was.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Only a space brings the quotes; they keep such a path in one piece beside the size that follows
// it.
std::string QuotedIfBlank(const char* path) {
  if (strchr(path, ' ') == nullptr) return path;
  return std::string("\"") + path + "\"";
}

// The cache size in its largest whole unit: G, M, or pages followed by a blank.
std::string CacheSizeText(const ConfigTable& table, int32_t pages) {
  // Widened before multiplying, since the product can pass 32 bits. With 4 KB pages, 262144 pages
  // are 1048576 KB and give 1G, and 512 pages give 2M; 1000 pages are 4000 KB, not a whole number
  // of megabytes, so they stay a page count. Zero gives 0G.
  int64_t kb = static_cast<int64_t>(pages) * table.PageSize();
  if (kb % 1048576 == 0) return Printf("%d%c", static_cast<int>(kb / 1048576), 'G');
  if (kb % 1024 == 0) return Printf("%d%c", static_cast<int>(kb / 1024), 'M');
  return Printf("%d%c", static_cast<int>(pages), ' ');
}

// Requires a keyword, so the data-file list must not come here. A setter has to fill the field
// that belongs to the type: changing only text does nothing to a number, flag or range.
std::string ValueText(const ConfigTable& table, const ValueEntry& entry) {
  switch (entry.keyword->type) {
    case ValueType::kText:
      return entry.text;
    case ValueType::kReal:
      return Printf("%f", entry.rvalue);
    case ValueType::kRange:
      return Printf("%d-%d", static_cast<int>(entry.low), static_cast<int>(entry.high));
    case ValueType::kInteger:
    case ValueType::kFlag:
      if (strcmp(entry.key, "CACHESIZ") == 0) return CacheSizeText(table, entry.ivalue);
      return Printf("%d", static_cast<int>(entry.ivalue));
  }
  return std::string();
}

// The data-file list, mirror copies left out; empty when there is none.
std::string DataFilesText(const ConfigTable& table) {
  std::string out;
  bool first = true;
  for (const auto& silo : table.silos()) {
    if (silo->is_mirror_copy) continue;
    // The comma goes before each later item, so the last one has none. /d/a of 10M mirrored on
    // /m/a, then /d/b of 20M, become the lines " /d/a | /m/a 10M," and " /d/b 20M" below the PATH
    // key.
    out += first ? "\n " : ",\n ";
    first = false;
    out += QuotedIfBlank(silo->path);
    if (silo->mirror[0] != '\0') out += " | " + QuotedIfBlank(silo->mirror);
    out += Printf(" %d%c", static_cast<int>(silo->size), silo->unit);
  }
  return out;
}

std::string RenderTable(const ConfigTable& table) {
  std::vector<const ValueEntry*> entries;
  for (const auto& entry : table.values()) entries.push_back(entry.get());
  // Stable, because entries added by setters share fixed sequence numbers and equal ones should
  // keep their table order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ValueEntry* a, const ValueEntry* b) { return a->sequence < b->sequence; });
  std::string out;
  for (const ValueEntry* entry : entries) {
    for (const std::string& line : entry->comments) out += line + "\n";
    std::string value = entry->keyword != nullptr ? ValueText(table, *entry) : DataFilesText(table);
    // A list emptied by its last removal leaves only its comments behind.
    if (entry->keyword == nullptr && value.empty()) continue;
    out += " " + std::string(entry->keyword != nullptr ? entry->keyword->name : kPathKey) + ": " + value;
    if (!entry->trailing_comment.empty()) out += " " + entry->trailing_comment;
    out += "\n";
  }
  for (const std::string& line : table.tail_comments()) out += line + "\n";
  return out;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried from the same offset, and a short one goes round again for
    // the rest. Zero counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The rename is recorded in the directory, which needs its own fsync for the new name to survive a
// crash. Failures are ignored, as the file has already been replaced.
void SyncDirectoryOf(const std::string& file) {
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Replaces the file in one step: readers see the old file or the new one,
// never a truncated one, whatever happens while it is written.
bool ReplaceFile(const std::string& name, const std::string& text) {
  // Made beside the target, because rename cannot cross file systems.
  std::string temp = name + ".XXXXXX";
  std::vector<char> temp_name(temp.begin(), temp.end());
  temp_name.push_back('\0');
  int fd = mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = WriteAll(fd, text);
  // mkostemp gives access to the owner alone, so the old file's mode is copied; without an old
  // file the owner-only mode remains.
  if (ok && stat(name.c_str(), &st) == 0) ok = fchmod(fd, st.st_mode & 07777) == 0;
  // The data must be on disk before the rename, or a crash could leave the name pointing at
  // incomplete contents.
  ok = ok && fsync(fd) == 0;
  // close comes first in the expression so that it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp_name.data(), name.c_str()) == 0;
  if (!ok) {
    unlink(temp_name.data());
    return false;
  }
  SyncDirectoryOf(name);
  return true;
}

// The key is the keyword's main name, so a setting given by its alias is found again under that
// name. AddValue gives null for a key already present, so callers look it up first.
ValueEntry* AddedValue(ConfigTable* table, const Keyword* keyword, int sequence) {
  auto entry = std::make_unique<ValueEntry>();
  snprintf(entry->key, sizeof(entry->key), "%s", keyword->name);
  entry->keyword = keyword;
  entry->sequence = sequence;
  entry->comments.push_back(kAdditionComment);
  return table->AddValue(std::move(entry));
}

// The new entry's keyword stays null, which is how RenderTable knows to print the silos in its
// place.
ValueEntry* DataFileList(ConfigTable* table) {
  if (ValueEntry* list = table->FindValue(kPathKey)) return list;
  auto entry = std::make_unique<ValueEntry>();
  snprintf(entry->key, sizeof(entry->key), "%s", kPathKey);
  entry->sequence = kAddedPathSequence;
  return table->AddValue(std::move(entry));
}

bool NormaliseUnit(char unit, char* out) {
  if (unit == 0) unit = 'K';
  if (unit >= 'a' && unit <= 'z') unit = static_cast<char>(unit - 'a' + 'A');
  if (unit != 'K' && unit != 'M' && unit != 'G' && unit != 'P') return false;
  *out = unit;
  return true;
}

KvStatus SetSilo(ConfigTable* table, const char* path, const char* mirror, int32_t size, char unit) {
  // Checked before the table is touched, so no copy below can cut a path short. The sizes include
  // the terminator: path may have 255 characters, mirror 254.
  if (strlen(path) >= kSiloPathSize || (mirror != nullptr && strlen(mirror) >= kSiloMirrorSize)) {
    return STS_CFG_INVCONFIGFILE;
  }
  // RenderTable prints silos only where it meets this entry, so it must exist before the first
  // file is added.
  DataFileList(table);
  SiloEntry* main = table->FindSilo(path);
  if (main == nullptr) {
    auto entry = std::make_unique<SiloEntry>();
    snprintf(entry->path, sizeof(entry->path), "%s", path);
    main = table->AddSilo(std::move(entry));
  }
  main->size = size;
  main->unit = unit;
  main->partition_kb = -1;
  // Passing no mirror keeps an existing one; it does not remove it.
  if (mirror == nullptr || mirror[0] == '\0') return 1;
  SiloEntry* copy = table->FindSilo(mirror);
  // A known path is accepted only if it is already this file's mirror. Another main file, another
  // file's mirror or path itself is refused. The size set above then stays in memory only, and the
  // next setter's reread discards it.
  if (copy != nullptr && (!copy->is_mirror_copy || strcmp(main->mirror, mirror) != 0)) return STS_CFG_DUPFILE;
  if (copy == nullptr) {
    // When the mirror changes, the old copy's entry goes first; otherwise it would stay marked as
    // a mirror that this file no longer names.
    if (main->mirror[0] != '\0') {
      if (SiloEntry* old = table->FindSilo(main->mirror)) table->RemoveSilo(old);
    }
    auto entry = std::make_unique<SiloEntry>();
    snprintf(entry->path, sizeof(entry->path), "%s", mirror);
    entry->is_mirror_copy = true;
    copy = table->AddSilo(std::move(entry));
    snprintf(main->mirror, sizeof(main->mirror), "%s", mirror);
  }
  copy->size = size;
  copy->unit = unit;
  return 1;
}

// Removes either half of a pair and cuts the link from the other: with A mirrored on B, removing B
// leaves A without a mirror.
KvStatus UnsetSilo(ConfigTable* table, const char* path) {
  SiloEntry* entry = table->FindSilo(path);
  if (entry == nullptr) return kNoFileFailure;
  if (entry->is_mirror_copy) {
    if (SiloEntry* main = table->MainOfMirror(path)) main->mirror[0] = '\0';
  } else if (entry->mirror[0] != '\0') {
    // The second copy stays as a data file of its own.
    if (SiloEntry* copy = table->FindSilo(entry->mirror)) copy->is_mirror_copy = false;
  }
  table->RemoveSilo(entry);
  return 1;
}

// A file whose values fail their checks is still complete, and a setter is
// how such a value gets corrected.
bool Editable(KvStatus read_status) { return read_status == 1 || read_status == STS_CFG_FATAL; }

}  // namespace

KvStatus RewriteConfigLocked(const char* db) {
  char name[CFG_PATH_SIZE];
  cfg_get_config_filename(db, name);
  if (State().table == nullptr) return STS_CFG_INVCONFIGFILE;
  return ReplaceFile(name, RenderTable(*State().table)) ? KvStatus{1} : STS_CFG_FILEOPENERR;
}

}  // namespace cfg
}  // namespace kv

using kv::cfg::State;

KV_BEGIN_C

KvStatus cfg_setconfig_ivalue(const char* db, const char* keyword, int32_t value) {
  // Held from the read to the rewrite, since another setter's reread would replace the shared
  // table in between.
  std::lock_guard<std::mutex> lock(State().mutex);
  KvStatus status = kv::cfg::ReadConfigLocked(db, nullptr);
  if (!kv::cfg::Editable(status)) return status;
  const kv::cfg::Keyword* k = kv::cfg::FindKeyword(keyword);
  if (k == nullptr || k->type == kv::cfg::ValueType::kText || k->type == kv::cfg::ValueType::kRange) {
    return STS_CFG_INVCONFIGFILE;
  }
  kv::cfg::ConfigTable* table = State().table.get();
  kv::cfg::ValueEntry* entry = table->FindValue(k->name);
  if (entry == nullptr) entry = kv::cfg::AddedValue(table, k, kv::cfg::kAddedValueSequence);
  // Both number fields are set because ValueText picks by type: a real keyword set to 5 is written
  // from rvalue as 5.000000.
  entry->ivalue = value;
  entry->rvalue = value;
  entry->text = std::to_string(value);
  if (strcmp(k->name, "CACHESIZ") == 0) entry->unit = 'P';
  return kv::cfg::RewriteConfigLocked(db);
}

KvStatus cfg_setconfig_rgvalues(const char* db, const char* keyword, int32_t low, int32_t high) {
  std::lock_guard<std::mutex> lock(State().mutex);
  KvStatus status = kv::cfg::ReadConfigLocked(db, nullptr);
  if (!kv::cfg::Editable(status)) return status;
  const kv::cfg::Keyword* k = kv::cfg::FindKeyword(keyword);
  if (k == nullptr || k->type != kv::cfg::ValueType::kRange) return STS_CFG_INVCONFIGFILE;
  kv::cfg::ConfigTable* table = State().table.get();
  kv::cfg::ValueEntry* entry = table->FindValue(k->name);
  if (entry == nullptr) entry = kv::cfg::AddedValue(table, k, kv::cfg::kAddedRangeSequence);
  // text can stay as it is, since a range is rendered from low and high.
  entry->low = low;
  entry->high = high;
  return kv::cfg::RewriteConfigLocked(db);
}

KvStatus cfg_setconfig_silo(const char* db, const char* path, const char* mirror, int32_t size, char unit) {
  if (path == nullptr) return kv::cfg::kNoFileFailure;
  char normal_unit;
  if (!kv::cfg::NormaliseUnit(unit, &normal_unit)) return STS_CFG_INVCONFIGFILE;
  std::lock_guard<std::mutex> lock(State().mutex);
  KvStatus status = kv::cfg::ReadConfigLocked(db, nullptr);
  if (!kv::cfg::Editable(status)) return status;
  status = kv::cfg::SetSilo(State().table.get(), path, mirror, size, normal_unit);
  if (status != 1) return status;
  return kv::cfg::RewriteConfigLocked(db);
}

KvStatus cfg_unsetconfig_silo(const char* db, const char* path) {
  if (path == nullptr) return kv::cfg::kNoFileFailure;
  std::lock_guard<std::mutex> lock(State().mutex);
  KvStatus status = kv::cfg::ReadConfigLocked(db, nullptr);
  if (!kv::cfg::Editable(status)) return status;
  status = kv::cfg::UnsetSilo(State().table.get(), path);
  if (status != 1) return status;
  return kv::cfg::RewriteConfigLocked(db);
}

KV_END_C
