// Commit and flush of a transaction: the changed objects are checked against the
// meta-schema rules, then every update, creation, class entry, entry-point change and
// index entry goes to the server through the transfer buffer in parts no larger than the
// buffer, and the server is asked to commit. Flushing sends the same without checks and
// without committing, so that a query plan run on the server sees the changes.
//
// Failures are formatted into the calling thread's error record. A failed commit leaves
// the transaction open unless the server has ended it (the transaction handle is then 0).
//
// Threading: none; a connection is used by one thread at a time.
#ifndef KVOBJECTS_COMMIT_H
#define KVOBJECTS_COMMIT_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/objman.h"

// Longest version-name prefix; the name adds the commit time in 8 hexadecimal digits.
constexpr uint32_t kKvMaxVersionPrefix = 20;

class KvCommitter {
 public:
  // prefix (may be null) names the committed state "<prefix><commit time as %08x>";
  // *version_name receives that name, malloc'ed for the caller (null without a prefix).
  // schema_modified is 1 when schema objects were changed.
  static KvStatus Commit(KvObjMan& om, const char* prefix, char** version_name, int schema_modified);
  // Sends the pending changes; the transaction stays open.
  static KvStatus FlushChanges(KvObjMan& om);
  // Data access mode 2: write locks on the changed schema objects the server knows.
  static KvStatus LockChangedSchema(KvObjMan& om);
  // The failure mapping of the writing steps.
  static KvStatus MapCommitStatus(KvObjMan& om, KvStatus status);
  // Sends each index's removed then added keys (INDEXKEYEXISTS after a refused insertion).
  static KvStatus WriteIndexEntries(KvObjMan& om);
  // "<prefix><time as 8 lower-case hexadecimal digits>", malloc'ed; null when out of memory.
  static char* FormatVersionName(const char* prefix, uint32_t commit_time);
};

#endif  // KVOBJECTS_COMMIT_H
