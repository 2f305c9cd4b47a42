// Putting a restored store in the place of the database's, so that a kill at any
// moment leaves one whole state: the database as it was, or the restored one.
//
// A restore builds the new store beside the live one, in "<live>.restore", and
// checks it. Then it writes what must change with the store into that directory
// ("restored.users", the restored user list, and "restored.backups", the record of
// the restored backups that becomes "<db>.backups"):
// the record's file, written last, marks the staged store whole. Then the swap:
//   1. "<live>"         -> "<live>.replaced"   (the old store moves aside)
//   2. "<live>.restore" -> "<live>"            (the restored one takes its place)
//   3. the user list and the record are applied from the files in "<live>"
//   4. those files are removed, the record's last
//   5. "<live>.replaced" is removed
// A server that starts finds any step cut short (FinishInterruptedRestore) and
// completes the swap when the staged store is whole, else puts the old store back,
// before it reads the user list, the record or the store.
//
// Threading: one restore per database at a time (the server's backup board sees to
// it); a start-up finish holds the locks of the stores it touches, so it never runs
// beside a server that has one of them open.
#ifndef KVS_RESTORE_SWAP_H
#define KVS_RESTORE_SWAP_H

#include <functional>
#include <optional>
#include <string>

#include "kvbase/status.h"

namespace kvs {

// What changes with the store: the user list of the newest backup restored that
// carries one (none: the list stays), and the text of the backup record.
struct RestoredFiles {
  std::optional<std::string> users;
  std::string backups;
};

// Makes the user list and the backup record the database's own; called again after a
// kill cut it short, so it must give the same result when run twice.
using ApplyRestoredFiles = std::function<KvStatus(const RestoredFiles&)>;

// Where a restore builds the store that replaces the one in `live`.
std::string StagingDirectory(const std::string& live);

// Removes a store directory a restore made or moved aside, with every file in it
// that a store or a restore writes. REQUIRES: no store has it open.
void RemoveRestoreDirectory(const std::string& dir);

// Writes `files` into the staged store of `live`, synced, which marks it whole.
// KVS FILECREATERR when they cannot be written (the staged store is then not whole).
KvStatus MarkStagedStoreWhole(const std::string& live, const RestoredFiles& files);

// Puts the whole staged store of `live` in its place (steps 1 and 2). KVS
// FILECREATERR when the old store cannot be moved aside or the staged one put in
// place; the old store is then back where it was.
KvStatus SwapInRestoredStore(const std::string& live);

// Applies the files the swapped-in store carries and removes the old store (steps 3
// to 5). The status of `apply` when it fails: the store is restored then, and the
// next start applies the files again.
KvStatus CompleteSwap(const std::string& live, const ApplyRestoredFiles& apply);

// At start-up, before the user list, the backup record or the store of `live` is read:
// completes a swap that was cut short, or undoes it when the staged store is not whole,
// and removes what an unfinished restore left. `*what` gets a line for the log when
// anything was done (else it is emptied), or what kept it from being done, to
// follow "database <name> " in a problem report: KVS
// FILEOPENERR when a running server holds one of the stores, FILECREATERR when the
// store to put in place cannot be renamed (nothing is touched then), or the status of
// `apply` when it fails.
KvStatus FinishInterruptedRestore(const std::string& live, const ApplyRestoredFiles& apply, std::string* what);

// For tests: the step of the swap just done.
enum class SwapStep {
  kStagedWhole,     // the staged store holds its files
  kOldMovedAside,   // step 1
  kRestoredPlaced,  // step 2
  kFilesApplied,    // step 3
  kFilesRemoved,    // step 4
};
// For tests: called on the restoring thread after each step (null: nothing is called).
void SetSwapStepObserver(std::function<void(SwapStep)> observer);

}  // namespace kvs

#endif
