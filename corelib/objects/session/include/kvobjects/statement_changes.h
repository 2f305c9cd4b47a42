// The changes one data-changing statement makes in a transaction, kept apart so that a
// statement that fails leaves the transaction as it was before it.
//
// The statement starts with the flush a query plan needs anyway: from then on the server
// holds everything the transaction did before the statement, and whatever the cache holds
// unsent is the statement's. Mark notes that point; TakeBack drops exactly that: the objects the
// statement made go, the objects it changed or deleted are read again from the server
// when the transaction had changed them before (they stay on the commit's check list) and
// are let go from the cache otherwise (to be read again when next asked for), and the
// index entries and entry-point changes that the server had refused before the statement
// (kept for the commit to try again) are put back as they were.
//
// A transaction whose schema changes reach the server only with the commit (data access
// mode 2 after a schema change) cannot be sent ahead: Mark marks nothing, and a failed
// statement there keeps what it changed, as a failed schema statement does.
//
// Threading: none; a connection is used by one thread at a time.
#ifndef KVOBJECTS_STATEMENT_CHANGES_H
#define KVOBJECTS_STATEMENT_CHANGES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kvbase/status.h"
#include "kvobjects/epchangemap.h"
#include "kvobjects/indexentrylist.h"

class KvContext;
class KvIndexObj;

class KvStatementChanges {
 public:
  explicit KvStatementChanges(KvContext* ctx);
  ~KvStatementChanges();
  KvStatementChanges(const KvStatementChanges&) = delete;
  KvStatementChanges& operator=(const KvStatementChanges&) = delete;

  // Marks what the transaction holds, right after its changes were flushed (a flush that
  // left keys the server refused counts: the commit reports them). MEMORYFAULT when the
  // refused changes could not be kept; nothing is marked then.
  KvStatus Mark();
  // Whether Mark marked the transaction, so that TakeBack can take the statement back.
  bool Marked() const { return marked_; }
  // Takes back every change made since Mark. Keeps the thread's error record (the
  // statement's failure). When an object the transaction changed before cannot be read
  // again, the transaction is aborted rather than left holding half the statement.
  void TakeBack();

 private:
  // An index's entries as the server left them unsent before the statement.
  struct RefusedEntries {
    KvIndexObj* index;
    std::vector<std::pair<KvKeyRecord, KvOid>> added;
    std::vector<std::pair<KvKeyRecord, KvOid>> removed;
  };

  void KeepRefusedEntries();
  void RestoreRefusedEntries();

  KvContext* ctx_;
  bool marked_ = false;
  size_t changed_objects_ = 0;  // length of the commit's check list at the mark
  int32_t modification_kind_ = 0;
  std::vector<RefusedEntries> refused_;
  std::unique_ptr<KvEpChangeList> entry_points_;  // the refused entry-point changes, if any
};

#endif  // KVOBJECTS_STATEMENT_CHANGES_H
