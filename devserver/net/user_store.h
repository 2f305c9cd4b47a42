// Database users of the development server: name, privilege level and the
// password hash that clients send, kept durably in one file of the data
// directory.
//
// File format (one line per user, sorted by name):
//   <name>:<privilege 0..2>:<hash, empty for no password>
// The file is replaced as a whole (temporary file, fsync, rename, fsync of the
// directory), so a crash leaves either the old or the new list. It is created
// with owner-only permissions: a stored hash is what a client presents.
//
// Threading: every member may be called from any thread; one mutex guards the
// list and the file.
#ifndef KVS_USER_STORE_H
#define KVS_USER_STORE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "kvbase/status.h"

namespace kvs {

// Privilege levels (fixed by the protocol).
constexpr uint32_t kPrivilegeReadOnly = 0;
constexpr uint32_t kPrivilegeReadWrite = 1;
constexpr uint32_t kPrivilegeAdministrator = 2;

// Room of a user name or password-hash field on the wire.
constexpr size_t kUserFieldSize = 32;

struct UserRecord {
  uint32_t privilege = kPrivilegeReadOnly;
  std::string hash;  // empty: no password
};

// A name is 1..31 printable characters without ':' or blanks.
bool ValidUserName(const std::string& name);
// A hash is empty or 13 characters of the hash alphabet [./0-9A-Za-z].
bool ValidPasswordHash(const std::string& hash);

class UserStore {
 public:
  // `path` names the user file; nothing is read until Load.
  explicit UserStore(std::string path);

  // Reads the file; a missing file is an empty list. A malformed line fails
  // the load (KVS INVFORMAT) rather than silently dropping a user.
  KvStatus Load();
  // Removes every user and the file.
  KvStatus Clear();

  bool Empty() const;
  bool Find(const std::string& name, UserRecord* record) const;

  // True when `name` exists, has a password and `hash` equals it.
  bool Authenticate(const std::string& name, const std::string& hash, UserRecord* record) const;

  // Changes, each saved before it returns; on a failed save the list is left
  // as it was. KVS USEREXISTS, USERNOTFOUND, INVUSERNAMELEN, INVUSERPRIV,
  // INVPASSWD (severity E) or FILECREATERR. A list with an administrator who can log
  // in (privilege 2 and a password) keeps one: a drop, a lower privilege or an empty
  // password that would leave none is refused with ADMUSERNEEDED (severity E).
  KvStatus Add(const std::string& name, uint32_t privilege, const std::string& hash);
  KvStatus Drop(const std::string& name);
  KvStatus SetPrivilege(const std::string& name, uint32_t privilege);
  KvStatus SetPassword(const std::string& name, const std::string& hash);
  // Makes `name` an administrator whose password has `hash` (not empty), adding the user
  // when the list has none of that name: INVUSERNAMELEN, INVPASSWD or FILECREATERR.
  KvStatus MakeAdministrator(const std::string& name, const std::string& hash);

  // The list as the file holds it (for backups).
  std::string Image() const;
  // Whether `image` is a list in the file's form.
  static bool ValidImage(const std::string& image);
  // Replaces the list with one in the file's form (a restored backup's), saved before
  // it returns: KVS INVFORMAT for a malformed one, FILECREATERR; the list is then
  // left as it was.
  KvStatus ReplaceWith(const std::string& image);

  // The user at `position` in name order; false past the end.
  bool At(uint32_t position, std::string* name, UserRecord* record) const;

  // Counts the changes of the list. A session that finds the count it saw last knows that
  // no user's record has changed since, without asking for its own.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  KvStatus SaveLocked(const std::map<std::string, UserRecord>& users) const;
  // REQUIRES: mutex_ held. Saves `changed` and takes it as the list, unless it would
  // leave no administrator who can log in where the list has one.
  KvStatus CommitLocked(std::map<std::string, UserRecord> changed);
  // REQUIRES: mutex_ held. Takes `users` as the list and counts the change.
  void ReplaceLocked(std::map<std::string, UserRecord> users);

  const std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, UserRecord> users_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace kvs

#endif
