// Connection numbers and the calling thread's current connection. A thread that has a
// connection current holds that connection's mutex until it drops or replaces it, which
// hands a connection from one thread to another.
#include <cstdarg>
#include <mutex>
#include <unordered_map>

#include "callforms.h"
#include "kvbase/kvthread.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "staterules.h"

namespace {

// Each thread's slot holds a plain KvContext pointer, null while the thread has no current
// connection. Use the key through CurrentKey(), which sees to its creation first.
kvs_thread_key g_current_key;
kvs_once g_current_once = 0;

// The unused parameter is there for kvs_thread_once, which passes on the nullptr given in
// CurrentKey.
int MakeCurrentKey(void*) { return kvs_thread_key_init(&g_current_key); }

kvs_thread_key* CurrentKey() {
  kvs_thread_once(MakeCurrentKey, nullptr, &g_current_once);
  return &g_current_key;
}

// Which contexts are current on some thread. Kept so that a context is never destroyed
// under a thread that still uses it.
std::mutex g_holders_mutex;
// The map is allocated once and not deleted, so threads still running while the process exits can
// go on using it. Callers must hold g_holders_mutex.
std::unordered_map<KvContext*, int>& Holders() {
  static auto* holders = new std::unordered_map<KvContext*, int>();
  return *holders;
}

// Keeps the rule that a context has an entry exactly while its count is above zero, which
// KvContextIsCurrentSomewhere relies on. A first +1 finds no entry, creates one at 0 and makes it
// 1; the matching -1 brings it back to 0 and erases it. The reference `n` is invalid after the
// erase.
void NoteHolder(KvContext* ctx, int delta) {
  std::lock_guard<std::mutex> lock(g_holders_mutex);
  int& n = Holders()[ctx];
  n += delta;
  if (n <= 0) Holders().erase(ctx);
}

// States in which a call on the connection is under way; the thread may not let go.
bool CallUnderWay(KvConnectionState s) {
  // In a state not listed here the connection may be dropped or replaced, even with a transaction
  // open.
  return s == SRVNOCHECK || s == SRVCHECK || s == COMMIT || s == STREAMREAD || s == STREAMMODIF;
}

}  // namespace

KvContext* KvCurrentContext() { return static_cast<KvContext*>(kvs_thread_key_get(CurrentKey())); }

// The state of the old context is not examined here, so callers must first rule out a call under
// way, as the two calls at the end of this file do.
void KvSwitchCurrentContext(KvContext* next) {
  kvs_thread_key* key = CurrentKey();
  KvContext* old = static_cast<KvContext*>(kvs_thread_key_get(key));
  if (old != nullptr) {
    NoteHolder(old, -1);
    kvs_thread_key_set(key, nullptr);
    // The old mutex is released before the next one is awaited. Two threads that exchange
    // connections therefore cannot block each other, each holding what the other wants.
    kvs_mutex_unlock(old->Mutex());
  }
  if (next != nullptr) {
    kvs_mutex_lock(next->Mutex());
    NoteHolder(next, +1);
  }
  kvs_thread_key_set(key, next);
}

bool KvContextIsCurrentSomewhere(KvContext* ctx) {
  std::lock_guard<std::mutex> lock(g_holders_mutex);
  // Counts only contexts made current through KvSwitchCurrentContext. A thread that merely locks a
  // context for an option, connect or disconnect call does not show up here.
  return Holders().count(ctx) != 0;
}

namespace {

KvStatus OptionByNumber(KvConnection connection, KvConnectionOption option, va_list ap, KvOptionMode mode,
                        const char* function) {
  KvContext* current = KvCurrentContext();
  KvContext* target = KvContextRegistry::Lookup(connection);
  if (target == nullptr) return KvSetErrorArgs(STS_KORVANE_INVALCONNECTION, 1, connection);
  // The thread already holds the mutex of its current context, so that one is neither locked nor
  // unlocked here. The flag makes sure the end of the function releases only what this call took.
  const bool lock = target != current;
  if (lock) {
    if (current != nullptr) {
      // Waiting here while holding our own connection could wait forever on a thread
      // that waits for ours; refuse rather than block.
      if (pthread_mutex_trylock(target->Mutex()) != 0) return KvInvalOp(function, current->State());
    } else {
      // With no current connection there is nothing another thread could be waiting for, so
      // blocking is acceptable here.
      kvs_mutex_lock(target->Mutex());
    }
  }
  const KvStatus st = KvCtxConnectionOption(target, option, ap, mode);
  if (lock) kvs_mutex_unlock(target->Mutex());
  return st;
}

}  // namespace

extern "C" {

KvStatus KvAllocateConnection(KvConnection* out) {
  if (out == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvContext* ctx = nullptr;
  const KvStatus st = KvCtxAllocateContext(&ctx);
  // On failure the caller's variable is set to 0, the number KvCurrentConnection returns when
  // there is no connection.
  if (!KV_STS_SUCCESS(st) || ctx == nullptr) {
    *out = 0;
    return st;
  }
  *out = ctx->ConnectionNumber();
  return STS_KORVANE_SUCCESS;
}

KvStatus KvFreeConnection(KvConnection connection) {
  KvContext* ctx = KvContextRegistry::Lookup(connection);
  if (ctx == nullptr) return KvSetErrorArgs(STS_KORVANE_INVALCONNECTION, 1, connection);
  return KvCtxFreeContext(ctx);
}

KvStatus KvSetConnectionOption(KvConnection connection, KvConnectionOption option, ...) {
  va_list ap;
  va_start(ap, option);
  // The status is kept in a local because va_end has to run after the dispatcher has read the
  // argument and before the return.
  const KvStatus st = OptionByNumber(connection, option, ap, KvOptionMode::kSet, "KvSetConnectionOption");
  va_end(ap);
  return st;
}

KvStatus KvGetConnectionOption(KvConnection connection, KvConnectionOption option, ...) {
  va_list ap;
  va_start(ap, option);
  const KvStatus st = OptionByNumber(connection, option, ap, KvOptionMode::kGet, "KvGetConnectionOption");
  va_end(ap);
  return st;
}

KvStatus KvConnectDatabase(KvConnection connection, const char* host, const char* database, const char* user,
                           const char* password) {
  // Refused whenever the thread has a current connection, even if it is the one named. This also
  // means that the lock below is awaited without holding another connection.
  if (KvContext* current = KvCurrentContext()) return KvInvalOp("KvConnectDatabase", current->State());
  KvContext* target = KvContextRegistry::Lookup(connection);
  if (target == nullptr) return KvSetErrorArgs(STS_KORVANE_INVALCONNECTION, 1, connection);
  kvs_mutex_lock(target->Mutex());
  const KvStatus st = KvCtxConnectDatabase(target, host, database, user, password);
  kvs_mutex_unlock(target->Mutex());
  return st;
}

KvStatus KvDisconnectDatabase(KvConnection connection) {
  if (KvContext* current = KvCurrentContext()) return KvInvalOp("KvDisconnectDatabase", current->State());
  KvContext* target = KvContextRegistry::Lookup(connection);
  if (target == nullptr) return KvSetErrorArgs(STS_KORVANE_INVALCONNECTION, 1, connection);
  // If the connection is current on another thread, this waits until that thread drops or replaces
  // it.
  kvs_mutex_lock(target->Mutex());
  const KvStatus st = KvCtxDisconnectDatabase(target);
  kvs_mutex_unlock(target->Mutex());
  return st;
}

KvConnection KvCurrentConnection(void) {
  KvContext* current = KvCurrentContext();
  return current != nullptr ? current->ConnectionNumber() : 0;
}

KvStatus KvSetCurrentConnection(KvConnection connection) {
  KvContext* current = KvCurrentContext();
  // Tested before the number is looked up, so during a commit, for example, even an unknown number
  // is answered with the invalid-operation error.
  if (current != nullptr && CallUnderWay(current->State())) {
    return KvInvalOp("KvSetCurrentConnection", current->State());
  }
  KvContext* target = KvContextRegistry::Lookup(connection);
  // Returning before the switch leaves the present connection current when the number is unknown.
  if (target == nullptr) return KvSetErrorArgs(STS_KORVANE_INVALCONNECTION, 1, connection);
  KvSwitchCurrentContext(target);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvNoCurrentConnection(void) {
  KvContext* current = KvCurrentContext();
  // Having nothing to drop is reported as an error, not treated as success.
  if (current == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (CallUnderWay(current->State())) return KvInvalOp("KvNoCurrentConnection", current->State());
  KvSwitchCurrentContext(nullptr);
  return STS_KORVANE_SUCCESS;
}

}  // extern "C"
