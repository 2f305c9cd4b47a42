// The changes one data-changing statement makes in a transaction, kept apart so that a
// statement that fails leaves the transaction as it was before it.
//
// Objects the statement made are removed again, which also takes their index keys,
// entry-point keys and links to other objects back out of the transaction. Objects it
// changed or deleted need the server: a statement that changes objects starts with the
// flush a query plan needs anyway, from which point the server holds everything the
// transaction did before the statement, and whatever the cache holds unsent is the
// statement's. Mark notes that point; TakeBack then reads each object the statement
// changed again from the server when the transaction had changed it before (it stays on
// the commit's check list), lets it go from the cache otherwise (to be read again when
// next asked for), and puts back the index entries and entry-point changes that the
// server had refused before the statement (kept for the commit to try again). A statement
// that only makes objects (an INSERT that links its object to no other) needs no flush:
// MarkMade notes the objects made so far.
//
// A transaction whose schema changes reach the server only with the commit (data access
// mode 2 after a schema change) cannot be sent ahead: Mark marks nothing there, and a
// failed statement keeps what it changed, as a failed schema statement does.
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

class KvClassBase;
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
  // Marks the objects made so far, for a statement that changes no object it did not
  // make; no flush needed.
  void MarkMade();
  // Whether Mark marked the transaction, so that TakeBack can take the statement back.
  bool Marked() const { return kind_ != Kind::kNone; }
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

  enum class Kind { kNone, kSent, kMade };

  void KeepRefusedEntries();
  void RestoreRefusedEntries();
  // The objects made since the mark (the created lists' entries past their marked counts).
  std::vector<KvOid> MadeObjects() const;
  // Removes an object the statement made, with its keys and links, and drops it from the
  // cache. false when it could not be removed.
  bool RemoveMade(KvOid oid);

  KvContext* ctx_;
  Kind kind_ = Kind::kNone;
  std::vector<std::pair<KvClassBase*, int32_t>> created_;  // kMade: created-list counts
  size_t changed_objects_ = 0;  // length of the commit's check list at the mark
  int32_t modification_kind_ = 0;
  std::vector<RefusedEntries> refused_;
  std::unique_ptr<KvEpChangeList> entry_points_;  // the refused entry-point changes, if any
};

#endif  // KVOBJECTS_STATEMENT_CHANGES_H
