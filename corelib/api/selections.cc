// Named selections: records of the statement table that a program (or the SQL engine)
// fills with objects of one class, names, finds again, reads through a stream and frees.
#include <cstring>

#include "callforms.h"
#include "kvobjects/errstate.h"
#include "kvobjects/statement.h"
#include "kvobjects/streams.h"
#include "schemaresolve.h"
#include "staterules.h"

namespace {

// Text shown in an error where there is no name to show: a handle that finds no record, or a
// lookup called with a null name.
constexpr const char* kNoName = "(null)";

// Turns a handle into its record; each caller must test for null before using it. The lookup
// accepts records of every kind, so a call that must refuse SQL statements has to ask the record
// itself, as the stream opening below does.
KvStatement* SelectionOf(KvContext* ctx, KvStmt selection) {
  // Every record of the statement table is a KvStatement.
  return static_cast<KvStatement*>(ctx->Statement(selection));
}

// Sets the error without running the common error exit. Every caller except the stream opening
// returns it as it is, so an unknown handle there cannot abort the transaction.
KvStatus InvalidSelection() { return KvSetErrorArgs(STS_KORVANE_INVALSELECTION, 1, kNoName); }

// An object a program may add to a selection: 0 is no object, and one this transaction
// deleted is gone; both fail as a fetch of them does. Only the cache is asked, so that
// the call still works in any state and without the server.
KvStatus AddableObject(KvContext* ctx, KvOid object) {
  // Zero is settled before the cache is asked, and the message carries the identifier itself.
  if (object == 0) return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, object);
  // Find needs somewhere to put the handle, but only its status matters here.
  KvObjHandle* cached = nullptr;
  return ctx->Find(object, &cached);
}

// Counts bytes without the terminator, and a name of exactly the maximum length passes. The name
// must not be null, which both callers check first. The record is null during creation, when none
// exists yet, and the message then shows the new name in place of the record's display name.
KvStatus CheckNameLength(const KvStatement* record, const char* name) {
  if (strlen(name) <= KV_SELECTION_NAME_MAX_LEN) return STS_KORVANE_SUCCESS;
  return KvSetErrorArgs(STS_KORVANE_INVALNAMESIZE, 3, name, record != nullptr ? record->DisplayName(nullptr) : name,
                        KV_SELECTION_NAME_MAX_LEN);
}

}  // namespace

extern "C" {

// Once the arguments pass, the handle is 0 until the very end, so a failure never leaves a stale
// one with the caller. The name length and the class are checked before a record is made, so those
// failures have nothing to undo.
KvStatus KvCtxSelectionCreate(KvContext* ctx, KvStmt* selection, const char* name, KvOid class_oid) {
  if (ctx == nullptr || selection == nullptr || name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *selection = 0;
  // The read rule refuses INITED and CONNECTED and runs in the state found everywhere else, so the
  // guard has no state to put back in these selection calls.
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvSelectionCreate");
  if (!rule.ok()) return rule.status();
  // A name that is too long is returned directly, not through the guard's Exit, so the transaction
  // is not put at risk by it.
  KvStatus st = CheckNameLength(nullptr, name);
  if (!KV_STS_SUCCESS(st)) return st;
  KvClassObj* class_object = nullptr;
  st = KvResolveClass(ctx, class_oid, &class_object);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  // The record is in the statement table from here on, so each later failure has to free it.
  KvStatement* record = KvCtxNewStatement(ctx, class_oid, KvStatement::kNamedSelection, 0);
  if (record == nullptr) return rule.Exit(KvSetError(STS_KORVANE_MEMORYFAULT));
  st = record->SetName(name);
  if (!KV_STS_SUCCESS(st)) {
    // A record that could not take its name would stay in the table unreachable.
    record->Free();
    return rule.Exit(st);
  }
  *selection = record->Handle();
  return STS_KORVANE_SUCCESS;
}

// The status of Free is the result of the call and takes the error exit if it failed. The record
// must not be touched after Free.
KvStatus KvCtxSelectionFree(KvContext* ctx, KvStmt selection) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvSelectionFree");
  if (!rule.ok()) return rule.status();
  KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr) return InvalidSelection();
  return rule.Exit(record->Free());
}

// The caller's pointer is null after any failure past the argument check.
KvStatus KvCtxSelectionGetName(KvContext* ctx, char** name, KvStmt selection) {
  if (ctx == nullptr || name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *name = nullptr;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvSelectionGetName");
  if (!rule.ok()) return rule.status();
  const KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr) return InvalidSelection();
  *name = record->DupName();
  return STS_KORVANE_SUCCESS;
}

// The length is checked before the record is changed, so a name that is too long leaves the old
// one in place. The record is passed along so that the message can show its present display name.
KvStatus KvCtxSelectionSetName(KvContext* ctx, KvStmt selection, const char* name) {
  if (ctx == nullptr || name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvSelectionSetName");
  if (!rule.ok()) return rule.status();
  KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr) return InvalidSelection();
  const KvStatus st = CheckNameLength(record, name);
  if (!KV_STS_SUCCESS(st)) return st;
  return rule.Exit(record->SetName(name));
}

// A null name is not refused as a null pointer: it goes to the search, and a miss is reported with
// the "(null)" text. A miss skips the error exit, so a program can probe for a name without
// risking its transaction.
KvStatus KvCtxSelectionGet(KvContext* ctx, KvStmt* selection, const char* name) {
  if (ctx == nullptr || selection == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *selection = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvSelectionGet");
  if (!rule.ok()) return rule.status();
  const KvStatement* record = KvFindStatement(ctx, name);
  if (record == nullptr) return KvSetErrorArgs(STS_KORVANE_NOSUCHSELECTION, 1, name != nullptr ? name : kNoName);
  *selection = record->Handle();
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxSelectionGetNumberObjects(KvContext* ctx, KvSize* count, KvStmt selection) {
  if (ctx == nullptr || count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *count = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvSelectionGetNumberObjects");
  if (!rule.ok()) return rule.status();
  const KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr) return InvalidSelection();
  *count = static_cast<KvSize>(record->Objects().Count());
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxSelectionGetClass(KvContext* ctx, KvOid* class_oid, KvStmt selection) {
  if (ctx == nullptr || class_oid == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *class_oid = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvSelectionGetClass");
  if (!rule.ok()) return rule.status();
  const KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr) return InvalidSelection();
  *class_oid = record->ClassOid();
  return STS_KORVANE_SUCCESS;
}

// No state rule is applied, only the link check. The object is examined before the record is
// changed, and a failure of either step takes the error exit, unlike an unknown handle.
KvStatus KvCtxSelectionAddObject(KvContext* ctx, KvStmt selection, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr) return InvalidSelection();
  KvStatus st = AddableObject(ctx, object);
  if (KV_STS_SUCCESS(st)) st = record->AddObject(object);
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

// Asks neither the state nor the link and hands the whole array to the record in one step. The
// array must not be null even when the count is 0.
KvStatus KvCtxSelectionAddNumObjects(KvContext* ctx, KvStmt selection, KvSize count, KvOid* objects) {
  if (ctx == nullptr || objects == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr) return InvalidSelection();
  // AddObjects takes a signed 32-bit count: 2147483647 still fits, while 2147483648 would not
  // survive the cast.
  if (count > static_cast<KvSize>(INT32_MAX)) return KvSetError(STS_KORVANE_MEMORYFAULT);
  const KvStatus st = record->AddObjects(static_cast<int32_t>(count), objects);
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

// Does not use the guard, because a successful opening must leave the connection in the stream
// state.
KvStatus KvCtxSelectionOpenStream(KvContext* ctx, KvStream* stream, KvStmt selection) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  // Both values are taken before anything can change them, so that a failed attach can be undone
  // completely.
  const KvConnectionState found = ctx->State();
  const KvConnectionState saved_stream_state = ctx->SavedStreamState();
  // The stream rule decides whether a stream may open here; entering the stream table
  // below makes the move into the stream state.
  KvStatus st = STS_KORVANE_SUCCESS;
  // Only the verdict is used. In TRANSACTION the rule says to move to STREAMMODIFCONTEXT, which
  // falls to the default and goes on; in CONNECTED it gives NOTRANORVERSION.
  switch (KvStateRuleOutcome(KvStateRule::kStreamOpen, found).verdict) {
    case KvStateVerdict::kNoTranOrVersion:
      st = KvSetError(STS_KORVANE_NOTRANORVERSION);
      break;
    case KvStateVerdict::kNoTrans:
      st = KvSetError(STS_KORVANE_NOTRANS);
      break;
    case KvStateVerdict::kInvalOp:
      st = KvInvalOp("Kv_OpenSelectionStream", found);
      break;
    default:
      break;
  }
  // Tested after the state, so a call with a null stream in a wrong state reports the state.
  if (KV_STS_SUCCESS(st) && stream == nullptr) st = KvSetError(STS_KORVANE_NULLPOINTER);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  *stream = 0;
  KvStatement* record = SelectionOf(ctx, selection);
  if (record == nullptr || record->IsSqlStatement()) {
    st = InvalidSelection();
  } else if (record->HasStream()) {
    st = KvSetErrorArgs(STS_KORVANE_SELECTIONSTREAMOPEN, 1, record->DisplayName(nullptr));
  } else {
    st = KvStreamAttachRows(ctx, record, stream);
  }
  if (KV_STS_SUCCESS(st)) return st;
  // The states must be put back before the error exit runs. That exit may itself abort the
  // transaction and leave CONNECTED, and restoring afterwards would overwrite its result.
  ctx->SetState(found);
  ctx->SetSavedStreamState(saved_stream_state);
  return KvCtxErrorExit(ctx, st);
}

}  // extern "C"
