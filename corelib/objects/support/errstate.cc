// Per-thread error records and the exported error functions of the client interface.
#include "kvobjects/errstate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvbase/kvthread.h"

namespace {

kvs_once g_key_once = 0;
kvs_thread_key g_key;
// Set by MakeKey. While it is false, callers use the fallback record and leave g_key alone.
bool g_key_ready = false;

// A thread whose record cannot be allocated still needs somewhere to put its text.
thread_local KvErrorState t_fallback_state;
// The thread's record once made: every call of the interface looks it up.
thread_local KvErrorState* t_record = nullptr;

// Runs as the key's destructor. The cached pointer is dropped first so that a later lookup on this
// thread does not return freed memory.
void FreeRecord(void* value) {
  if (t_record == value) t_record = nullptr;
  free(value);
}

int MakeKey(void*) {
  // The outcome is kept in g_key_ready, not in the return value, because callers look only at the
  // flag after the once call.
  g_key_ready = kv::ThreadKeyInitOwned(&g_key, FreeRecord) == 0;
  return 0;
}

void ClearRecord(KvErrorState* state) {
  state->text[0] = '\0';
  state->invalid_object = 0;
  state->check_error = 0;
  state->user_error = 0;
}

// Copies a formatted message into the thread's text. The message is formatted into a
// scratch area first because arguments may point into the thread's own text.
void StoreText(KvErrorState* state, const char* text) {
  // Leaves one byte for the terminator; longer text is cut.
  size_t n = strnlen(text, KV_ERROR_TEXT_SIZE - 1);
  // Source and destination may overlap, which memcpy would not allow.
  memmove(state->text, text, n);
  state->text[n] = '\0';
  // Counts every store, even of identical text; KvOwnErrorText relies on this to notice that a
  // message was written.
  ++state->texts;
}

constexpr KvStatus kCheckErrorCodes[] = {
    STS_KORVANE_EMPTYSTRING,        STS_KORVANE_INCOMPCRITERIANUMBER, STS_KORVANE_INCOMPCRITERIASIZE,
    STS_KORVANE_INVALATTMODIF1,     STS_KORVANE_INVALATTMODIF2,       STS_KORVANE_INVALATTMODIF3,
    STS_KORVANE_INVALATTMODIF4,     STS_KORVANE_INVALATTMODIF5,       STS_KORVANE_INVALATTREMOVE,
    STS_KORVANE_INVALATTTYPE,       STS_KORVANE_INVALCARDINALITY,     STS_KORVANE_INVALCLASSMODIF1,
    STS_KORVANE_INVALCLASSMODIF2,   STS_KORVANE_INVALCLASSMODIF4,     STS_KORVANE_INVALCLASSMODIF5,
    STS_KORVANE_INVALCLASSMODIF6,   STS_KORVANE_INVALCLASSMODIF7,     STS_KORVANE_INVALCLASSMODIF8,
    STS_KORVANE_INVALCRITERIACLASS, STS_KORVANE_INVALCRITERIAORDER,   STS_KORVANE_INVALCRITERIASIZE,
    STS_KORVANE_INVALCRITERION,     STS_KORVANE_INVALNAMESIZE,        STS_KORVANE_INVALOVERRID,
    STS_KORVANE_INVALRELMODIF1,     STS_KORVANE_INVALRELMODIF2,       STS_KORVANE_INVALRELMODIF3,
    STS_KORVANE_INVALRELMODIF4,     STS_KORVANE_INVALRELMODIF5,       STS_KORVANE_INVALRELREMOVE,
    STS_KORVANE_INVALSUCCESSOR,     STS_KORVANE_INVALSUCCSNB,         STS_KORVANE_USERERROR,
};
// Adding or removing a code means changing this number too.
static_assert(sizeof kCheckErrorCodes / sizeof kCheckErrorCodes[0] == 33);

}  // namespace

// Tries the cached pointer, then the key's value, then a new allocation, and never returns null.
// The fallback is not cached in t_record, so the next call tries for a proper record again.
KvErrorState* KvErrorStateGet() {
  if (t_record != nullptr) return t_record;
  kvs_thread_once(MakeKey, nullptr, &g_key_once);
  if (!g_key_ready) return &t_fallback_state;
  auto* state = static_cast<KvErrorState*>(kvs_thread_key_get(&g_key));
  if (state != nullptr) return t_record = state;
  state = static_cast<KvErrorState*>(malloc(sizeof(KvErrorState)));
  if (state == nullptr) return &t_fallback_state;
  ClearRecord(state);
  // A record the key does not hold would not reach FreeRecord, so it is given up in favour of the
  // fallback.
  if (kvs_thread_key_set(&g_key, state) != 0) {
    free(state);
    return &t_fallback_state;
  }
  t_record = state;
  return state;
}

void KvErrorStateFree() {
  // Both the cache and the key are cleared before the free, so neither is left pointing at
  // released memory. The next KvErrorStateGet on this thread makes a new record.
  t_record = nullptr;
  kvs_thread_once(MakeKey, nullptr, &g_key_once);
  if (!g_key_ready) return;
  void* state = kvs_thread_key_get(&g_key);
  kvs_thread_key_set(&g_key, nullptr);
  free(state);
}

KvStatus kv::SetErrorFromArgs(KvStatus code, const MsgArg* args, int count) {
  KvErrorState* state = KvErrorStateGet();
  char formatted[KV_STS_MSG_SIZE];
  kv::StsMsgArgs(nullptr, formatted, code, args, count < 0 ? 0 : count);
  StoreText(state, formatted);
  // A new error withdraws a pending check, so KvSetCheckError has to come after the error is set,
  // not before.
  state->check_error = 0;
  return code;
}

KvStatus KvSetError(KvStatus code) { return kv::SetErrorFromArgs(code, nullptr, 0); }

// Appends to the current text and leaves check_error as it is. Text "disk full" with detail "vol
// 3" becomes "disk full (vol 3)". The separate buffer is needed because snprintf must not read
// from the area it writes.
KvStatus KvAddErrorDetail(KvStatus code, const char* detail) {
  KvErrorState* state = KvErrorStateGet();
  char composed[KV_ERROR_TEXT_SIZE];
  snprintf(composed, sizeof composed, "%s (%s)", state->text, detail != nullptr ? detail : "");
  StoreText(state, composed);
  return code;
}

uint32_t KvErrorTextCount() { return KvErrorStateGet()->texts; }

// Here since is a KvErrorTextCount taken before the call that returned code. If it was 7 and is
// still 7, the failure left no text and the code's own message is set; if it is now 8, the more
// specific text stays.
KvStatus KvOwnErrorText(KvStatus code, uint32_t since) {
  if (KV_STS_SUCCESS(code) || KvErrorStateGet()->texts != since) return code;
  return KvSetError(code);
}

void KvSetInvalidObject(KvOid oid) { KvErrorStateGet()->invalid_object = oid; }
void KvSetCheckError() { KvErrorStateGet()->check_error = 1; }
int KvCheckErrorPending() { return KvErrorStateGet()->check_error; }
void KvSetUserError(int user_error) { KvErrorStateGet()->user_error = user_error; }

void KvAssertFail(const char* condition) {
  printf("ASSERT: %s\n", condition ? condition : "");
  // Flushed at once so the message is out before exit handlers run.
  fflush(stdout);
  exit(1);
}

KV_BEGIN_C

const char* KvError(void) { return KvErrorStateGet()->text; }

int KvPError(const char* prefix) {
  const char* text = KvErrorStateGet()->text;
  if (prefix == nullptr) return fprintf(stderr, "%s\n", text);
  return fprintf(stderr, "%s: %s\n", prefix, text);
}

KvOid KvGetInvalidObject(void) { return KvErrorStateGet()->invalid_object; }

int KvGetUserError(void) { return KvErrorStateGet()->user_error; }

// The user number is stored apart from the message and stays until the next KvSetUserError,
// whatever other errors are set in between.
KvStatus KvMakeUserError(int user_error, const char* text) {
  KvSetErrorArgs(STS_KORVANE_USERERROR, 1, text);
  KvSetUserError(user_error);
  return STS_KORVANE_USERERROR;
}

KvStatus KvPrintErrorMessage_(KvStatus code, intptr_t arg) {
  KvErrorState* state = KvErrorStateGet();
  char formatted[KV_STS_MSG_SIZE];
  // The single argument is passed by address as a list of one.
  sts_msgl(formatted, code, 1, &arg);
  StoreText(state, formatted);
  state->check_error = 0;
  return code;
}

int KvCheckErrorP(KvStatus code) {
  // Matches whole codes by a linear search; a code outside the table gives 0.
  for (KvStatus listed : kCheckErrorCodes) {
    if (listed == code) return 1;
  }
  return 0;
}

KV_END_C
