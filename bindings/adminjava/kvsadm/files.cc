// Directories of the installation, file scans, and single-file operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvbase/cfgdirs.h"
#include "kvbase/cfgfile.h"
#include "kvbase/devices.h"
#include "kvbase/filetools.h"
#include "kvbase/kvtime.h"
#include "kvbase/settings.h"
#include "kvsadm/kvsadm.h"
#include "kvsadm_internal.h"

namespace {

// A directory setting, kept once a lookup finds it.
struct DirectorySetting {
  const char* name;
  std::string value;
  bool found = false;

  // Only a successful lookup is kept. While the setting is missing or empty, each call looks
  // again, so a value set later is still found.
  const char* Get() {
    if (!found) {
      const char* text = kvs_getenv_registry(name);
      if (text == nullptr || text[0] == '\0') return nullptr;
      value = text;
      found = true;
    }
    // The pointer stays good until a lookup after ForgetDirectories assigns the text anew.
    return value.c_str();
  }
};

DirectorySetting home_setting{"KORVANE_HOME", {}};
DirectorySetting cfg_setting{"KORVANE_CFG", {}};
DirectorySetting log_setting{"KORVANE_LOG", {}};

// One scan of a file family: open while `open`, for the database and directory it was
// opened with.
struct FamilyScan {
  bool open = false;
  std::string db;
  std::string directory;
  ft_search search{};

  // May be called on a closed scan, where it does nothing; the search is freed once per successful
  // open.
  void Close() {
    if (open) ft_search_free(&search);
    open = false;
  }
};

using Family = kvsadm::ScanFamily;
// One slot per family: a log scan and a journal scan can run side by side, but two databases
// scanned in turn within one family would restart each other on every call.
FamilyScan scans[kvsadm::kScanFamilies];

// The name as a literal part of an extended regular expression.
std::string Escaped(const std::string& name) {
  // The scan routines take the name unchecked, so special characters are escaped here: the dot in
  // "A.B" then matches only a dot.
  std::string out;
  for (char c : name) {
    if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// The whole-name pattern of a family for a database.
std::string PatternOf(Family family, const std::string& db) {
  switch (family) {
    case kvsadm::kConfigScan: return "^.*\\.cfg$";
    // The anchors and the escaped dot keep other databases out: for SALES this takes SALES.log and
    // SALES.log.old, but not SALES2.log.
    case kvsadm::kLogScan: return "^" + Escaped(db) + "\\.log.*$";
    case kvsadm::kJournalScan: return "^" + Escaped(db) + "\\.bjl.*$";
    // Backups need two underscores after the name: SALES_01_full.bak matches, SALES_full.bak does
    // not.
    default: return "^" + Escaped(db) + "_.*_.*\\.bak$";
  }
}

// One step of a family's scan: the next file's complete path, or null at the end (the
// scan is then closed, so that the next call starts over).
char* NextOf(Family family, const char* directory, const char* db, char* path) {
  FamilyScan& scan = scans[family];
  const std::string name = db != nullptr ? db : "";
  const std::string where = directory != nullptr ? directory : "";
  // Checked before anything else, so that a scan left over from another database or directory
  // never supplies a file for this one.
  if (scan.open && (scan.db != name || scan.directory != where)) scan.Close();
  if (!scan.open) {
    if (directory == nullptr) return nullptr;
    // When the search cannot be opened, the slot stays closed and the next call tries again. The
    // caller sees null, the same as for an empty directory.
    if (!KV_STS_SUCCESS(ft_search_init(directory, PatternOf(family, name).c_str(), &scan.search))) return nullptr;
    scan.open = true;
    scan.db = name;
    scan.directory = where;
  }
  if (KV_STS_SUCCESS(ft_search_pattern(&scan.search, path))) return path;
  scan.Close();
  return nullptr;
}

// The local time of a file's creation: its birth time where the file system keeps one,
// else its last modification.
bool CreationTime(const char* path, struct tm* local) {
  struct statx stx {};
  if (statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return false;
  // The returned mask tells whether the file system supplied a birth time; a field without its bit
  // must not be used.
  const time_t seconds = (stx.stx_mask & STATX_BTIME) != 0 ? static_cast<time_t>(stx.stx_btime.tv_sec)
                                                            : static_cast<time_t>(stx.stx_mtime.tv_sec);
  return localtime_r(&seconds, local) != nullptr;
}

// Shared by kvsadm_file_path and the users of ExpansionBuffer; each expansion replaces the one
// before, so a result needed longer must be copied.
char expansion[CFG_FILEPATH_SIZE];

}  // namespace

namespace kvsadm {

// Without a configuration directory the path is relative to the working directory, such as
// ./SALES.cfg.
std::string ConfigPath(const char* db) {
  const char* dir = kvsadm_cfg_dir();
  return std::string(dir != nullptr ? dir : ".") + "/" + db + ".cfg";
}

std::string LogPath(const char* file) {
  const char* dir = kvsadm_log_dir();
  return std::string(dir != nullptr ? dir : ".") + "/" + file;
}

// The family indexes the slots directly and must be one of the ScanFamily values below
// kScanFamilies.
void CloseScan(int family) { scans[family].Close(); }

char* ExpansionBuffer() { return expansion; }

// Clears only the flags. The old texts stay in place until a new lookup succeeds, but Get no
// longer returns them if the setting is gone.
void ForgetDirectories() {
  home_setting.found = false;
  cfg_setting.found = false;
  log_setting.found = false;
}

}  // namespace kvsadm

const char* kvsadm_home_dir(void) { return home_setting.Get(); }
const char* kvsadm_cfg_dir(void) { return cfg_setting.Get(); }
const char* kvsadm_log_dir(void) { return log_setting.Get(); }

// Changes the setting but not a directory already kept: kvsadm_cfg_dir goes on giving the old one
// until ForgetDirectories is called.
KvStatus kvsadm_set_cfg_dir(const char* home) {
  char value[KVSADM_PATH_SIZE];
  std::snprintf(value, sizeof value, "%s/config", home);
  return kvs_setenv("KORVANE_CFG", value);
}

KvStatus kvsadm_set_log_dir(const char* home) {
  char value[KVSADM_PATH_SIZE];
  std::snprintf(value, sizeof value, "%s/log", home);
  return kvs_setenv("KORVANE_LOG", value);
}

// Fills in only what is missing, so directories set explicitly win. With a home of /opt/kv, an
// unset KORVANE_CFG becomes /opt/kv/config. Without a home nothing is set and the result is 0.
int kvsadm_init_dirs(void) {
  const char* home = kvsadm_home_dir();
  if (home == nullptr) return 0;
  if (kvsadm_cfg_dir() == nullptr) kvsadm_set_cfg_dir(home);
  if (kvsadm_log_dir() == nullptr) kvsadm_set_log_dir(home);
  return 1;
}

// The text needs room for 6 bytes, terminator included.
char* kvsadm_access_text(int flag, char* text) {
  std::strcpy(text, flag == 1 ? "(R/W)" : "(R)");
  return text;
}

KvStatus kvsadm_cfg_file_info(const char* path, kvsadm_file_info* info) {
  ft_fileinfo status{};
  struct tm local {};
  if (!KV_STS_SUCCESS(ft_getfileinfo(path, &status)) || !CreationTime(path, &local)) return STS_ADM_FILEOPERFAIL;
  KvTimestamp fields{};
  // The C library counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  fields.year = static_cast<uint16_t>(local.tm_year + 1900);
  fields.month = static_cast<uint16_t>(local.tm_mon + 1);
  fields.day = static_cast<uint16_t>(local.tm_mday);
  kvs_time_split_ascii(&fields, "%D-%b-%Y", info->created, sizeof info->created);
  // Whole blocks plus one, even for an exact multiple: 1000 bytes give 2, 1024 bytes give 3.
  info->blocks = static_cast<int32_t>(status.size / 512 + 1);
  info->user = status.user;
  info->group = status.group;
  info->access = access(path, W_OK) == 0 ? 1 : 0;
  std::strcpy(info->owner, "Admin.");
  return 1;
}

// No database is passed, since the configuration pattern takes every .cfg file.
char* kvsadm_cfg_file_next(char* path) { return NextOf(kvsadm::kConfigScan, kvsadm_cfg_dir(), nullptr, path); }

char* kvsadm_log_file_next(const char* db, char* path) { return NextOf(kvsadm::kLogScan, kvsadm_log_dir(), db, path); }

char* kvsadm_journal_file_next(const char* db, char* path) {
  return NextOf(kvsadm::kJournalScan, kvsadm_log_dir(), db, path);
}

char* kvsadm_backup_file_next(const char* directory, const char* db, char* path) {
  return NextOf(kvsadm::kBackupScan, directory, db, path);
}

void kvsadm_search_reset(void) {
  for (FamilyScan& scan : scans) scan.Close();
}

KvStatus kvsadm_delete_file(const char* path) {
  // Raw devices are never deleted.
  if (std::strncmp(path, "/dev/", 5) == 0) return 1;
  // Only STS_SS_ABORT counts as a failure; any other outcome is reported as 1.
  return ft_deletefile(path) == STS_SS_ABORT ? KvStatus{STS_ADM_DELETEFAIL} : KvStatus{1};
}

KvStatus kvsadm_remove_config(const char* db) {
  const std::string path = kvsadm::ConfigPath(db);
  if (!ft_filexists(path.c_str())) return 1;
  // The status is not needed: whether the file still exists afterwards decides the result.
  kvsadm_delete_file(path.c_str());
  return ft_filexists(path.c_str()) ? KvStatus{STS_ADM_DELETEFAIL} : KvStatus{1};
}

KvStatus kvsadm_copy_file(const char* source, const char* target) {
  if (!ft_filexists(source)) return STS_ADM_NOFILE;
  uint64_t free_kb = 0;
  ft_fileinfo info{};
  if (!KV_STS_SUCCESS(ft_fs_freesize(source, &free_kb)) || !KV_STS_SUCCESS(ft_getfileinfo(source, &info))) {
    return STS_ADM_FILEOPERFAIL;
  }
  // The free space is in kilobytes and the size in bytes: 10 KB free admits a file of 10240 bytes
  // but not one of 10241.
  if (free_kb * 1024 < info.size) return STS_ADM_OPNOSPACE;
  const KvStatus copied = ft_copyfile(source, target, O_RDWR, 0664);
  if (KV_STS_SUCCESS(copied)) return 1;
  return copied == STS_SS_BADPARAM ? KvStatus{STS_ADM_INVALCOPY} : KvStatus{STS_ADM_FILEOPERFAIL};
}

KvStatus kvsadm_copy_named_file(const char* directory, const char* name, const char* compare, const char* new_name) {
  // Lets a caller offer every name of a directory and have just the matching one copied; a name
  // that differs is a success without a copy.
  if (std::strcmp(name, compare) != 0) return 1;
  const std::string dir = directory;
  return kvsadm_copy_file((dir + "/" + name).c_str(), (dir + "/" + new_name).c_str());
}

KvStatus kvsadm_config_exists(const char* db) {
  return ft_filexists(kvsadm::ConfigPath(db).c_str()) ? KvStatus{1} : KvStatus{STS_ADM_NOFILE};
}

const char* kvsadm_defaults_path(void) {
  static char path[KVSADM_PATH_SIZE];
  // Built on the first call and kept for the life of the process; a later change of directory does
  // not alter it.
  if (path[0] == '\0') {
    const char* dir = kvsadm_cfg_dir();
    std::snprintf(path, sizeof path, "%s/kvdba_defaults.cfg", dir != nullptr ? dir : ".");
  }
  return path;
}

// Makes this database's entries the ones that ConfigSilos lists, so a read for another database in
// between changes what it returns.
KvStatus kvsadm_read_config(const char* db) { return cfg_read_config_file(db, [](const char*) {}); }

const char* kvsadm_file_path(const char* path) { return cfg_get_filepath(path, "", expansion); }

KvStatus kvsadm_bind_silo(const char* db, const char* path) {
  char name[KVSADM_PATH_SIZE];
  std::snprintf(name, sizeof name, "%s", db);
  return cfg_silo_ioctl(path, 1, name);
}

KvStatus kvsadm_unbind_silo(const char* path) {
  char name[KVSADM_PATH_SIZE] = "";
  return cfg_silo_ioctl(path, 2, name);
}

int kvsadm_db_has_local_silo(const char* cfg_name) {
  std::string db = cfg_name;
  // Cuts only the last extension: "SALES.cfg" gives SALES, while "SALES.old.cfg" gives
  // "SALES.old", which the name check refuses because of its dot.
  const size_t dot = db.rfind('.');
  if (dot != std::string::npos) db.resize(dot);
  if (!KV_STS_SUCCESS(kvsadm_check_dbname(db.c_str())) || !KV_STS_SUCCESS(kvsadm_read_config(db.c_str()))) return 0;
  char path[CFG_SILO_PATH_SIZE];
  char mirror[CFG_SILO_MIRROR_SIZE];
  char expanded[CFG_PATH_SIZE];
  int32_t size = 0;
  void* cursor = nullptr;
  uint32_t bucket = 0;
  while (cfg_silo_config_enumerate(path, mirror, &size, &cursor, &bucket) != 0) {
    // The first entry that expands settles the answer; mirrors are not considered.
    if (cfg_expand_siloname(path, expanded) != 0) return 1;
  }
  return 0;
}

// The list is circular, so it is empty once the sentinel points to itself. Entries and sentinel
// must come from malloc. The links are the first member of kvsadm_db_entry, so freeing the node
// frees the whole entry.
void kvsadm_list_free(llist_node* list) {
  if (list == nullptr) return;
  while (list->next != list) std::free(llist_remove(list->next));
  std::free(list);
}

// Positions start at 1, and the sentinel is never returned. In a list of two, position 3 steps to
// the second entry and then to the sentinel, which gives null.
llist_node* kvsadm_list_item(llist_node* list, int position) {
  if (list == nullptr || position < 1) return nullptr;
  llist_node* node = list->next;
  for (int i = 1; i < position && node != list; ++i) node = node->next;
  return node == list ? nullptr : node;
}
