// Slows the guessing of passwords: failed credential checks are counted per user name,
// and once a name has failed more than a few times in a row, every further check of it
// waits first, longer with each failure, until a check of that name succeeds. The wait
// comes before the check (not only before a refusal), so a guesser gains nothing by
// giving up on a slow answer. Failures are counted per name whatever the peer, since a
// guesser may come from many connections.
//
// Threading: every member may be called from any thread.
#ifndef KVS_CREDENTIAL_GUARD_H
#define KVS_CREDENTIAL_GUARD_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kvs {

class CredentialGuard {
 public:
  // How long a check of `user` waits before it is made, in milliseconds.
  uint32_t DelayFor(const std::string& user) const;
  // Records the outcome of a check of `user`.
  void Failed(const std::string& user);
  void Succeeded(const std::string& user);

 private:
  // Names with failures in a row; a table that grew to this many is cleared of the
  // names below the free count (and, if that is not enough, of all), so that guessing
  // many names does not grow it for ever.
  static constexpr size_t kMaxNames = 4096;

  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> failures_;
};

}  // namespace kvs

#endif
