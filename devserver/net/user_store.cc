// Durable list of database users.
#include "user_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "kvbase/kvcrypt.h"
#include "kvs_errors.h"

namespace kvs {

namespace {

// Longest line of the user file: name, privilege digit, hash, separators.
constexpr size_t kMaxLine = 64;

// The cast matters: isalnum is undefined for a negative argument, which a plain char above 0x7F
// can be.
bool HashCharacter(char c) { return c == '.' || c == '/' || std::isalnum(static_cast<unsigned char>(c)); }

// Repeats write until the whole text is out, since one call may take only part of it.
bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    // A signal that arrives before any byte was written is no failure, so the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too; otherwise a write that makes no progress would loop forever.
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "DB.users" gives ".", "/DB.users" gives "/" and "/data/DB.users" gives "/data".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Comparison whose time does not depend on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are gathered with OR, so a mismatch in an early byte stays set and the loop still
  // runs to the end.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Administrators who can log in: privilege 2 and a password.
size_t UsableAdministrators(const std::map<std::string, UserRecord>& users) {
  size_t count = 0;
  for (const auto& [name, record] : users) {
    // An administrator with an empty hash is not counted, because Authenticate refuses every user
    // without a password.
    if (record.privilege == kPrivilegeAdministrator && !record.hash.empty()) ++count;
  }
  return count;
}

}  // namespace

bool ValidUserName(const std::string& name) {
  if (name.empty() || name.size() >= kUserFieldSize) return false;
  for (unsigned char c : name) {
    // Control characters and ':' would break the file form: a newline would end the record early
    // and a colon would be taken for the field separator.
    if (c <= ' ' || c >= 0x7F || c == ':') return false;
  }
  return true;
}

bool ValidPasswordHash(const std::string& hash) {
  if (hash.empty()) return true;
  if (hash.size() != KVS_CRYPT_LEN) return false;
  for (char c : hash) {
    if (!HashCharacter(c)) return false;
  }
  return true;
}

UserStore::UserStore(std::string path) : path_(std::move(path)) {}

namespace {

// Reads a user list in the file's form; KVS INVFORMAT for a malformed line.
KvStatus ParseUsers(std::istream& in, std::map<std::string, UserRecord>* users) {
  // Collected aside, so that a malformed line anywhere leaves the caller's map untouched.
  std::map<std::string, UserRecord> loaded;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.size() > kMaxLine) return Failure(STS_KVS_INVFORMAT);
    const size_t first = line.find(':');
    // Without a first colon npos is passed on as it is; npos + 1 would wrap to 0 and search from
    // the start of the line.
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    // Exactly one character may stand between the colons. "admin:2:" has them at 5 and 7 and
    // passes; "admin:22:" has them at 5 and 8 and is refused.
    if (second == std::string::npos || second != first + 2) return Failure(STS_KVS_INVFORMAT);
    const std::string name = line.substr(0, first);
    const char level = line[first + 1];
    UserRecord record;
    // Everything after the second colon is the hash, so a further colon ends up here and fails
    // ValidPasswordHash. For a line that ends at the colon, substr gives the empty hash of a user
    // without a password.
    record.hash = line.substr(second + 1);
    // The duplicate test is needed because emplace would silently keep the first of two records
    // with the same name.
    if (!ValidUserName(name) || level < '0' || level > '2' || !ValidPasswordHash(record.hash) ||
        loaded.count(name) != 0) {
      return Failure(STS_KVS_INVFORMAT);
    }
    record.privilege = static_cast<uint32_t>(level - '0');
    loaded.emplace(name, record);
  }
  *users = std::move(loaded);
  return kSuccess;
}

// The map's order makes the lines sorted by name. ParseUsers reads this same form back, so what
// Image returns can be given to ReplaceWith.
std::string UsersFileText(const std::map<std::string, UserRecord>& users) {
  std::ostringstream text;
  for (const auto& [name, record] : users) {
    text << name << ':' << record.privilege << ':' << record.hash << '\n';
  }
  return text.str();
}

}  // namespace

KvStatus UserStore::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old list goes first, so every failure below leaves an empty list, not a stale one. A
  // successful load with a file therefore raises the generation twice.
  ReplaceLocked({});
  struct stat info {};
  // Only a file that does not exist means an empty list; any other stat error goes on to the open
  // below.
  if (stat(path_.c_str(), &info) != 0 && errno == ENOENT) return kSuccess;
  std::ifstream in(path_);
  if (!in) return Failure(STS_KVS_FILEOPENERR);
  std::map<std::string, UserRecord> loaded;
  const KvStatus parsed = ParseUsers(in, &loaded);
  if (KV_STS_SUCCESS(parsed)) ReplaceLocked(std::move(loaded));
  return parsed;
}

std::string UserStore::Image() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return UsersFileText(users_);
}

bool UserStore::ValidImage(const std::string& image) {
  std::istringstream in(image);
  std::map<std::string, UserRecord> users;
  return KV_STS_SUCCESS(ParseUsers(in, &users));
}

KvStatus UserStore::ReplaceWith(const std::string& image) {
  // Parsing touches only locals, so it runs before the mutex is taken and a malformed image never
  // reaches the file.
  std::istringstream in(image);
  std::map<std::string, UserRecord> users;
  const KvStatus parsed = ParseUsers(in, &users);
  if (!KV_STS_SUCCESS(parsed)) return parsed;
  std::lock_guard<std::mutex> lock(mutex_);
  const KvStatus saved = SaveLocked(users);
  if (KV_STS_SUCCESS(saved)) ReplaceLocked(std::move(users));
  return saved;
}

KvStatus UserStore::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReplaceLocked({});
  // A file that is already gone is the wanted result, so ENOENT is not an error.
  if (std::remove(path_.c_str()) != 0 && errno != ENOENT) return Failure(STS_KVS_FILEOPENERR);
  return kSuccess;
}

bool UserStore::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return users_.empty();
}

bool UserStore::Find(const std::string& name, UserRecord* record) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = users_.find(name);
  if (found == users_.end()) return false;
  // The record is copied out under the lock, so the caller keeps no reference into a map that
  // another thread may replace. A null record asks only whether the user exists.
  if (record != nullptr) *record = found->second;
  return true;
}

// Takes no lock of its own: Find locks the mutex, which is not recursive, and the comparison then
// works on a copy. The caller's record is written only on success.
bool UserStore::Authenticate(const std::string& name, const std::string& hash, UserRecord* record) const {
  UserRecord stored;
  // A user without a password never logs in: an empty hash field is what a
  // client sends when it has no password at all.
  if (!Find(name, &stored) || stored.hash.empty() || !SameSecret(stored.hash, hash)) return false;
  if (record != nullptr) *record = stored;
  return true;
}

KvStatus UserStore::Add(const std::string& name, uint32_t privilege, const std::string& hash) {
  if (!ValidUserName(name)) return STS_KVS_INVUSERNAMELEN;
  if (privilege > kPrivilegeAdministrator) return STS_KVS_INVUSERPRIV;
  if (!ValidPasswordHash(hash)) return STS_KVS_INVPASSWD;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the same lock as the commit, so two threads adding one name cannot both succeed.
  if (users_.count(name) != 0) return Failure(STS_KVS_USEREXISTS);
  // The change is made on a copy, which CommitLocked takes as the list only after it is saved.
  std::map<std::string, UserRecord> changed = users_;
  changed[name] = UserRecord{privilege, hash};
  return CommitLocked(std::move(changed));
}

KvStatus UserStore::Drop(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (users_.count(name) == 0) return Failure(STS_KVS_USERNOTFOUND);
  std::map<std::string, UserRecord> changed = users_;
  changed.erase(name);
  return CommitLocked(std::move(changed));
}

KvStatus UserStore::SetPrivilege(const std::string& name, uint32_t privilege) {
  if (privilege > kPrivilegeAdministrator) return STS_KVS_INVUSERPRIV;
  std::lock_guard<std::mutex> lock(mutex_);
  if (users_.count(name) == 0) return Failure(STS_KVS_USERNOTFOUND);
  std::map<std::string, UserRecord> changed = users_;
  changed[name].privilege = privilege;
  return CommitLocked(std::move(changed));
}

KvStatus UserStore::SetPassword(const std::string& name, const std::string& hash) {
  if (!ValidPasswordHash(hash)) return STS_KVS_INVPASSWD;
  std::lock_guard<std::mutex> lock(mutex_);
  if (users_.count(name) == 0) return Failure(STS_KVS_USERNOTFOUND);
  std::map<std::string, UserRecord> changed = users_;
  // An empty hash takes the password away; CommitLocked refuses that for the last administrator
  // who can log in.
  changed[name].hash = hash;
  return CommitLocked(std::move(changed));
}

KvStatus UserStore::MakeAdministrator(const std::string& name, const std::string& hash) {
  if (!ValidUserName(name)) return STS_KVS_INVUSERNAMELEN;
  if (hash.empty() || !ValidPasswordHash(hash)) return STS_KVS_INVPASSWD;
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, UserRecord> changed = users_;
  // Inserts or overwrites. The result always holds a usable administrator, so CommitLocked cannot
  // answer ADMUSERNEEDED here.
  changed[name] = UserRecord{kPrivilegeAdministrator, hash};
  return CommitLocked(std::move(changed));
}

bool UserStore::At(uint32_t position, std::string* name, UserRecord* record) const {
  // The lock covers one call only, so positions can shift between calls when users are added or
  // dropped.
  std::lock_guard<std::mutex> lock(mutex_);
  if (position >= users_.size()) return false;
  auto it = users_.begin();
  std::advance(it, position);
  *name = it->first;
  *record = it->second;
  return true;
}

KvStatus UserStore::CommitLocked(std::map<std::string, UserRecord> changed) {
  // The list keeps an administrator who can log in once it has one: without one nobody
  // could add users, raise a privilege or stop the server any more.
  if (UsableAdministrators(changed) == 0 && UsableAdministrators(users_) != 0) {
    return Failure(STS_KVS_ADMUSERNEEDED);
  }
  // Disk first, memory second: if the save fails, users_ and the generation stay as they were.
  const KvStatus saved = SaveLocked(changed);
  if (KV_STS_SUCCESS(saved)) ReplaceLocked(std::move(changed));
  return saved;
}

void UserStore::ReplaceLocked(std::map<std::string, UserRecord> users) {
  users_ = std::move(users);
  // Counted after the list is replaced; the release pairs with the acquire in generation(), which
  // reads without the mutex.
  generation_.fetch_add(1, std::memory_order_release);
}

KvStatus UserStore::SaveLocked(const std::map<std::string, UserRecord>& users) const {
  const std::string temporary = path_ + ".new";
  // The temporary file lies beside the real one, so the rename stays within one directory. O_TRUNC
  // discards what an interrupted save may have left.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return STS_KVS_FILECREATERR;
  // The contents are synced before the rename, or a crash could leave the new name on incomplete
  // data.
  const bool written = WriteAll(fd, UsersFileText(users)) && fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even after a failed
  // write; the rename runs only when everything before it succeeded.
  if (close(fd) != 0 || !written || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    std::remove(temporary.c_str());
    return STS_KVS_FILECREATERR;
  }
  // The rename itself must reach the disk before the change is answered.
  const int directory = open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return kSuccess;
}

}  // namespace kvs
