// Connection lifecycle: allocating and freeing contexts, connecting with the meta-schema
// bootstrap, password, transactions, version access, disconnect, and the small state,
// counter, print and configuration calls.
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "callforms.h"
#include "kvobjects/buffersizes.h"
#include "kvobjects/commit.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "staterules.h"

namespace {

constexpr int32_t kMaxPriority = 9;

bool InTransactionState(KvConnectionState s) {
  switch (s) {
    case TRANSACTION:
    case SRVNOCHECK:
    case SRVCHECK:
    case COMMIT:
    case STREAMREAD:
    case STREAMMODIF:
    case STREAMMODIFCONTEXT:
    case TRANNOMODIF:
      return true;
    default:
      return false;
  }
}

bool InVersionState(KvConnectionState s) { return s == VERSIONMODE || s == STREAMVERSIONMODE; }

bool IsAbortCode(KvStatus st) {
  return st == STS_KORVANE_DEADLOCKABORT || st == STS_KORVANE_TRANABORTED ||
         st == STS_KORVANE_SCHEMATRANABORTED || st == STS_KORVANE_CHECKERRORABORT ||
         st == STS_KORVANE_PSMABORT;
}

// The name under which this computer is reached. The whole host name is used: cutting it
// to a short network name can leave a name that resolves nowhere.
void LocalHostName(char* buffer, size_t size) {
  if (gethostname(buffer, size - 1) != 0 || buffer[0] == '\0') {
    std::snprintf(buffer, size, "%s", "localhost");
  }
  buffer[size - 1] = '\0';
}

KvStatus ConnectWithBootstrap(KvContext* ctx, const char* host, const char* database, const char* user,
                              const char* password) {
  KvStatus st = ctx->Connect(host, database, user, password);
  if (st != STS_KORVANE_DBNOTINIT) return st;
  // No meta-schema yet: write it through a temporary schema-mode context, then retry once.
  KvContext* bootstrap = new (std::nothrow) KvContext(kKvModeSchema, kvbuf::kDefaultTransferSize);
  if (bootstrap == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  const KvStatus init = bootstrap->InitializeDatabase(host, database, user, password);
  delete bootstrap;
  if (init != KV_STS_WITH_SEV(STS_KORVANE_SUCCESS, KV_SEV_SUCCESS)) return init;
  return ctx->Connect(host, database, user, password);
}

}  // namespace

extern "C" {

KvStatus KvCtxAllocateContext(KvContext** out) {
  if (out == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *out = nullptr;
  KvContext* ctx = new (std::nothrow) KvContext(kKvModeNormal, kvbuf::kDefaultTransferSize);
  if (ctx == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  if (ctx->ConnectionNumber() == 0) {
    delete ctx;
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  *out = ctx;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxFreeContext(KvContext* ctx) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // Refused before anything is torn down, so a refused free leaves a working connection.
  if (ctx->State() != INITED) return KvInvalOp("KvFreeConnection", ctx->State());
  // A thread that still has it current would keep a dangling context and a held mutex.
  if (KvContextIsCurrentSomewhere(ctx)) return KvInvalOp("KvFreeConnection", ctx->State());
  ctx->FreeStatements(1);
  ctx->Disconnect();
  delete ctx;
  KvErrorStateFree();
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxGetContextOffset(KvContext* ctx, KvConnection* number) {
  if (ctx == nullptr || number == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *number = ctx->ConnectionNumber();
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxGetContextFromOffset(KvContext** out, KvConnection number) {
  if (out == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *out = KvContextRegistry::Lookup(number);
  if (*out == nullptr) return KvSetErrorArgs(STS_KORVANE_INVALCONNECTION, 1, number);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxConnectDatabase(KvContext* ctx, const char* host, const char* database, const char* user,
                              const char* password) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (ctx->State() != INITED) return KvInvalOp("KvConnectDatabase", ctx->State());
  if (database == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  char local[HOST_NAME_MAX + 1] = {};
  if (host == nullptr || host[0] == '\0' || strcasecmp(host, "localhost") == 0) {
    LocalHostName(local, sizeof local);
    host = local;
  }
  const KvStatus st = ConnectWithBootstrap(ctx, host, database, user, password);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  ctx->SetState(CONNECTED);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxSetOwnPassword(KvContext* ctx, const char* old_password, const char* new_password) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (ctx->State() == INITED) return KvInvalOp("KvSetOwnPassword", INITED);
  // The server answers its own success code; the caller is told the client's.
  const KvStatus st = ctx->SetOwnPassword(old_password, new_password);
  return KV_STS_SUCCESS(st) ? STS_KORVANE_SUCCESS : KvCtxErrorExit(ctx, st);
}

KvStatus KvCtxStartVersionAccess(KvContext* ctx, const char* version_name) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (const KvStatus lost = ctx->CheckLinkNow(); !KV_STS_SUCCESS(lost)) return lost;
  const KvConnectionState state = ctx->State();
  if (state != CONNECTED) {
    if (InTransactionState(state)) return KvSetError(STS_KORVANE_TRANSOPENED);
    if (InVersionState(state)) return KvSetError(STS_KORVANE_NESTEDVERSION);
    return KvInvalOp("KvStartVersionAccess", state);
  }
  const KvStatus st = ctx->StartVersionAccess(version_name);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  ctx->SetState(VERSIONMODE);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxEndVersionAccess(KvContext* ctx) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (const KvStatus lost = ctx->CheckLinkNow(); !KV_STS_SUCCESS(lost)) return lost;
  if (!InVersionState(ctx->State())) return KvSetError(STS_KORVANE_NOVERSIONACCESS);
  const KvStatus st = ctx->EndVersionAccess();
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  ctx->SetState(CONNECTED);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxStartTransaction(KvContext* ctx, KvTranPriority priority) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (const KvStatus lost = ctx->CheckLinkNow(); !KV_STS_SUCCESS(lost)) return lost;
  const KvConnectionState state = ctx->State();
  if (state != CONNECTED) {
    if (InTransactionState(state)) return KvSetError(STS_KORVANE_NESTEDTRANS);
    if (InVersionState(state)) return KvSetError(STS_KORVANE_VERSIONMODE);
    return KvInvalOp("KvStartTransaction", state);
  }
  if (priority < 0 || priority > kMaxPriority) {
    return KvSetErrorArgs(STS_KORVANE_INVALPRIO, 3, priority, 0, kMaxPriority);
  }
  if (ctx->IsReadOnly()) return KvSetError(STS_KORVANE_TRANSNOTALLOWED);
  const KvStatus st = ctx->StartTransaction(priority);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  ctx->SetState(TRANSACTION);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxCommitTransaction(KvContext* ctx, const char* prefix, char** version_name) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  // It works with the server: the channel is asked now.
  if (const KvStatus lost = ctx->CheckLinkNow(); !KV_STS_SUCCESS(lost)) return lost;
  {
    KvStateGuard rule(ctx, KvStateRule::kCommit, "KvCommitTransaction");
    if (!rule.ok()) return KvCtxErrorExit(ctx, rule.status());
  }
  if (prefix != nullptr) {
    if (version_name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
    if (std::strlen(prefix) > kKvMaxVersionPrefix) {
      return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, prefix, 0, static_cast<int>(kKvMaxVersionPrefix));
    }
  }
  if (version_name != nullptr) *version_name = nullptr;
  const bool had_transaction = ctx->TransactionHandle() != 0;
  ctx->SetState(COMMIT);
  KvStatus st = ctx->CommitTransaction(prefix, version_name);
  if (KV_STS_SUCCESS(st)) {
    ctx->SetState(CONNECTED);
    return st;
  }
  // Only the server's commit ends the transaction without an abort code, and after it
  // only naming the committed state can fail (a name already taken, no memory for it).
  const bool committed = had_transaction && ctx->TransactionHandle() == 0 && !IsAbortCode(st);
  if (prefix != nullptr && committed) {
    // The data is committed; only naming the committed state failed. Report success and
    // keep the naming failure visible as an informational code and the thread's text.
    // Left in a transaction state, the connection could commit nothing more.
    ctx->SetModificationKind(0);
    ctx->sql_transaction_ = 0;
    ctx->sql_version_access_ = 0;
    ctx->sql_no_transactions_ = 0;
    ctx->sql_unresolved_method_ = 0;
    if (ctx->sql_switched_mode_) {
      ctx->sql_switched_mode_ = 0;
      ctx->SetDataAccessMode(kKvModeNormal);
    }
    ctx->SetState(CONNECTED);
    return KV_STS_WITH_SEV(st, KV_SEV_INFO);
  }
  ctx->SetState(st == STS_KORVANE_WRITEWAITTIME ? TRANNOMODIF : TRANSACTION);
  return KvCtxErrorExit(ctx, st);
}

KvStatus KvCtxAbortTransaction(KvContext* ctx) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  // It works with the server: the channel is asked now.
  if (const KvStatus lost = ctx->CheckLinkNow(); !KV_STS_SUCCESS(lost)) return lost;
  {
    KvStateGuard rule(ctx, KvStateRule::kCommit, "KvAbortTransaction");
    if (!rule.ok()) return KvCtxErrorExit(ctx, rule.status());
  }
  const KvStatus st = ctx->Abort();
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  ctx->SetState(CONNECTED);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxDisconnectDatabase(KvContext* ctx) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (ctx->State() != CONNECTED) {
    // A transaction or version access on a lost connection is gone with it: the look
    // ends it on the client, and the program disconnects as it asked. The channel is
    // asked now, so that a loss not heard of yet does not refuse the disconnect.
    const KvStatus lost = ctx->CheckLinkNow();
    if (KV_STS_SUCCESS(lost) || ctx->State() != CONNECTED) {
      return KvSetErrorArgs(STS_KORVANE_INVALCONNECTIONSTATE, 2, ctx->ConnectionNumber(),
                            "KvDisconnectDatabase");
    }
  }
  ctx->SetState(INITED);
  ctx->FreeStatements(1);
  const KvStatus st = ctx->Disconnect();
  return KV_STS_SUCCESS(st) ? STS_KORVANE_SUCCESS : KvCtxErrorExit(ctx, st);
}

KvStatus KvCtxDebugResetContext(KvContext* ctx) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  const KvStatus st = ctx->DebugReset();
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  ctx->SetState(CONNECTED);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxPrint(KvContext* ctx, KvOid object, FILE* out) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvPrint");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  const KvStatus st = ctx->FetchObject(object, &handle, 0);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  FILE* stream = out != nullptr ? out : stdout;
  handle->DisplayName(ctx, stream);
  std::fputc('\n', stream);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxObjectPrint(KvContext* ctx, KvOid object, FILE* out) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvObjectPrint");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvStatus st = ctx->FetchObject(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) st = handle->Print(ctx, out != nullptr ? out : stdout);
  return rule.Exit(st);
}

KvStatus KvCtxGetConnectionState(KvContext* ctx, KvConnectionState* state) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (state == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *state = ctx->State();
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxGetNumDataBytesReceived(KvContext* ctx, KvSize* count) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *count = 0;
  *count = ctx->BytesRead();
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxGetNumDataBytesSent(KvContext* ctx, KvSize* count) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *count = 0;
  *count = ctx->BytesWritten();
  return STS_KORVANE_SUCCESS;
}

int KvCtxNoClientModification(KvContext* ctx) {
  if (ctx == nullptr) return 0;
  return ctx->NoClientModification() ? 1 : 0;
}

KvSize KvCtxGetConfigurationInfo(KvContext* ctx, int item) {
  if (ctx == nullptr) return 0;
  switch (item) {
    case KV_CONFIG_MAX_OIDS_PER_CALL: {
      // Before the first connect the size the connection will ask for decides.
      const uint32_t data = ctx->Connected() ? ctx->BufferSize() : kvbuf::ExchangeBytes(ctx->transfer_size_);
      return data >= 8 ? data / 4 - 1 : 0;
    }
    case KV_CONFIG_MAX_CRITERIA:
      return KV_MAX_CRITERIA;
    case KV_CONFIG_MAX_KEY_SIZE:
      return KV_MAX_INDEX_KEY;
    default:
      return 0xFFFFFFFFu;
  }
}

KvStatus KvMFree(void* memory) {
  std::free(memory);
  return STS_KORVANE_SUCCESS;
}

}  // extern "C"
