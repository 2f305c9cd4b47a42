// A database's files as a whole: counting, copying, renaming and removing them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kvbase/cfgdirs.h"
#include "kvbase/cfgfile.h"
#include "kvbase/filetools.h"
#include "kvsadm/kvsadm.h"
#include "kvsadm_internal.h"

namespace {

using SiloEntry = kvsadm::ConfigSilo;

// <directory>/<db>.dat with the directory's $VAR components expanded; empty when the
// expansion does not fit.
std::string DataFile(const std::string& directory, const char* db) {
  const std::string file = std::string(db) + ".dat";
  // The expansion lands in the shared buffer, which the next expansion overwrites, so the result
  // is copied into a string of its own.
  const char* expanded = cfg_get_filepath(directory.c_str(), file.c_str(), kvsadm::ExpansionBuffer());
  return expanded != nullptr ? std::string(expanded) : std::string();
}

// The files a copy has made so far, removed again when the copy fails.
class MadeFiles {
 public:
  // Runs on each way out of the copy. Unless Keep was called, the files go in the reverse of the
  // order they were made.
  ~MadeFiles() {
    if (keep_) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) std::remove(it->c_str());
  }
  void Add(const std::string& path) { made_.push_back(path); }
  void Keep() { keep_ = true; }

 private:
  std::vector<std::string> made_;
  bool keep_ = false;
};

// Copies one file; success and a missing source go on. Other outcomes end the copy.
KvStatus CopyPart(const std::string& source, const std::string& target, MadeFiles* made) {
  // An empty path here means that DataFile could not fit the expansion.
  if (source.empty() || target.empty()) return STS_ADM_NODATABASECOPY;
  const KvStatus status = kvsadm_copy_file(source.c_str(), target.c_str());
  if (status == 1) made->Add(target);
  // A silo without a file on this host is thus no error: STS_ADM_NOFILE becomes 1, and nothing is
  // recorded for removal.
  return status == 1 || status == STS_ADM_NOFILE ? KvStatus{1} : status;
}

// The configuration of `to` written from that of `from`: the NAME line names the copy.
bool WriteRenamedConfig(const char* from, const char* to, const char* new_db) {
  std::ifstream in(from);
  if (!in) return false;
  std::ofstream out(to, std::ios::out | std::ios::trunc);
  if (!out) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    const size_t colon = line.find(':');
    // The keyword is the text between the first non-blank and the colon, with trailing blanks cut.
    // For "  NAME : SALES", start is 2 and colon is 7, which gives "NAME " and then "NAME". A line
    // without a colon gives an empty keyword and is copied as it stands.
    std::string keyword = colon == std::string::npos || start == std::string::npos || start > colon
                              ? std::string()
                              : line.substr(start, colon - start);
    while (!keyword.empty() && (keyword.back() == ' ' || keyword.back() == '\t')) keyword.pop_back();
    if (line[0] != '#' && keyword == "NAME") {
      out << "NAME: " << new_db << "\n";
    } else {
      out << line << "\n";
    }
  }
  // The flush brings out write errors still held back by buffering, so that a full disk is
  // reported as a failure.
  return static_cast<bool>(out.flush());
}

// Copies data files and mirrors first, then journals, and writes the configuration last. The new
// name therefore has a configuration only after the other parts went through. An existing
// configuration under the new name refuses the copy before anything is written.
KvStatus CopyDatabase(const char* db, const char* new_db, MadeFiles* made) {
  if (kvsadm_config_exists(db) != 1 || kvsadm_config_exists(new_db) == 1) return STS_ADM_NODATABASECOPY;
  if (!KV_STS_SUCCESS(kvsadm_read_config(db))) return STS_ADM_NODATABASECOPY;
  for (const SiloEntry& entry : kvsadm::ConfigSilos()) {
    KvStatus status = CopyPart(DataFile(entry.path, db), DataFile(entry.path, new_db), made);
    if (status == 1 && !entry.mirror.empty()) {
      status = CopyPart(DataFile(entry.mirror, db), DataFile(entry.mirror, new_db), made);
    }
    // Lack of space keeps its own status for the caller; other failures become the general copy
    // status.
    if (status != 1) return status == STS_ADM_OPNOSPACE ? KvStatus{STS_ADM_OPNOSPACE} : KvStatus{STS_ADM_NODATABASECOPY};
  }
  char path[KVSADM_PATH_SIZE];
  // The copies land in the directory being scanned, but the scan matches the whole source name up
  // to the dot, so it does not pick them up.
  while (kvsadm_journal_file_next(db, path) != nullptr) {
    const char* name = std::strrchr(path, '/');
    const std::string part = std::strrchr(name != nullptr ? name : path, '.');
    const KvStatus status = CopyPart(kvsadm::LogPath((db + part).c_str()), kvsadm::LogPath((new_db + part).c_str()), made);
    if (status != 1) return STS_ADM_NODATABASECOPY;
  }
  const std::string target = kvsadm::ConfigPath(new_db);
  // Recorded before the write, unlike the other parts, so that a half-written configuration is
  // removed too.
  made->Add(target);
  if (!WriteRenamedConfig(kvsadm::ConfigPath(db).c_str(), target.c_str(), new_db)) return STS_ADM_NODATABASECOPY;
  return 1;
}

// The configuration goes last because it is what names the data files: if a journal or log cannot
// be deleted, a later call can still read it and try again.
KvStatus RemoveDatabase(const char* db) {
  if (!KV_STS_SUCCESS(kvsadm_read_config(db))) return STS_ADM_NODATABASEDEL;
  const std::vector<SiloEntry> entries = kvsadm::ConfigSilos();
  char path[KVSADM_PATH_SIZE];
  while (kvsadm_journal_file_next(db, path) != nullptr) {
    if (kvsadm_delete_file(path) != 1) return STS_ADM_NODATABASEDEL;
  }
  while (kvsadm_log_file_next(db, path) != nullptr) {
    if (kvsadm_delete_file(path) != 1) return STS_ADM_NODATABASEDEL;
  }
  for (const SiloEntry& entry : entries) {
    const std::string file = DataFile(entry.path, db);
    if (!file.empty()) kvsadm_delete_file(file.c_str());
    if (!entry.mirror.empty()) {
      const std::string mirror = DataFile(entry.mirror, db);
      if (!mirror.empty()) kvsadm_delete_file(mirror.c_str());
    }
  }
  return kvsadm_remove_config(db) == 1 ? KvStatus{1} : KvStatus{STS_ADM_NODATABASEDEL};
}

// Closes the scans a database operation used, however it ended.
struct ScanGuard {
  // An early return leaves a scan open in mid-directory. Without the close, the next scan for the
  // same database would go on from there instead of starting over.
  ~ScanGuard() {
    kvsadm::CloseScan(kvsadm::kJournalScan);
    kvsadm::CloseScan(kvsadm::kLogScan);
  }
};

}  // namespace

// The cursor and bucket carry the position between calls and must start at null and 0. The two
// buffers are reused on each step, so every entry takes copies.
std::vector<kvsadm::ConfigSilo> kvsadm::ConfigSilos() {
  std::vector<ConfigSilo> entries;
  char path[CFG_SILO_PATH_SIZE];
  char mirror[CFG_SILO_MIRROR_SIZE];
  int32_t size = 0;
  void* cursor = nullptr;
  uint32_t bucket = 0;
  while (cfg_silo_config_enumerate(path, mirror, &size, &cursor, &bucket) != 0) entries.push_back({path, mirror, size});
  return entries;
}

// Counts files, not entries: two silos, one of them mirrored, give 3 when all their files exist.
int32_t kvsadm_count_silo_files(const char* db) {
  if (!KV_STS_SUCCESS(kvsadm_check_dbname(db)) || !KV_STS_SUCCESS(kvsadm_read_config(db))) {
    return static_cast<int32_t>(STS_ADM_NODATABASEDEL);
  }
  int32_t count = 0;
  for (const SiloEntry& entry : kvsadm::ConfigSilos()) {
    const std::string file = DataFile(entry.path, db);
    if (!file.empty() && ft_filexists(file.c_str())) ++count;
    if (entry.mirror.empty()) continue;
    const std::string mirror = DataFile(entry.mirror, db);
    if (!mirror.empty() && ft_filexists(mirror.c_str())) ++count;
  }
  return count;
}

KvStatus kvsadm_copy_database(const char* db, const char* new_db) {
  const KvStatus name = kvsadm_check_dbname(new_db);
  if (name == STS_ADM_DBNAMETOOLONG) return name;
  // The first character is looked at only after the check has passed, so a null name never gets
  // that far. A copy's name must also begin with a letter: "9LIVES" passes the check and is
  // refused here.
  if (name != 1 || !std::isalpha(static_cast<unsigned char>(new_db[0]))) return STS_ADM_INVDATABASENAME;
  if (!KV_STS_SUCCESS(kvsadm_check_dbname(db))) return STS_ADM_NODATABASECOPY;
  ScanGuard scans;
  MadeFiles made;
  const KvStatus status = CopyDatabase(db, new_db, &made);
  // Any other status leaves the list unkept, and its destructor then removes the files made so
  // far.
  if (status == 1) made.Keep();
  return status;
}

KvStatus kvsadm_remove_database(const char* db) {
  if (!KV_STS_SUCCESS(kvsadm_check_dbname(db))) return STS_ADM_NODATABASEDEL;
  ScanGuard scans;
  return RemoveDatabase(db);
}
