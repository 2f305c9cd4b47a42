/* Portable threads, run-once, recursive mutexes, wake-flag conditions, thread
 * keys, serialised name and calendar look-ups and a thin file-mapping layer.
 *
 * Threading: every function may be called from any thread. Failures are
 * reported only through results (0 / -1 unless stated); nothing is printed.
 */
#ifndef KVBASE_KVTHREAD_H
#define KVBASE_KVTHREAD_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "kvbase/export.h"

KV_BEGIN_C

/* What a thread runs: one pointer-sized argument, a 32-bit result. */
typedef uint32_t (*kvs_thread_func)(void* arg);

/* Caller-owned thread record; it must outlive the thread it describes. */
typedef struct kvs_thread {
  char name[32];         /* at most 31 characters, always terminated */
  pthread_t handle;      /* set by the creator before the thread runs; 0 when none */
  kvs_thread_func start; /* what the thread runs */
  void* arg;             /* passed to start */
  uint32_t stack_size;   /* 0 = default */
  int32_t priority;      /* 0 lowest, 1 normal, 2 above normal, 3 highest */
  uint32_t spare;        /* kept for the creator, never read here */
  uint32_t joinable;     /* 1 for kvs_thread_init_joinable threads */
  uint32_t result;       /* start's result, stored when it returns */
} kvs_thread;

/* Recursive for the owning thread. */
typedef pthread_mutex_t kvs_mutex;

/* An event that only wakes sleepers; the caller's 32-bit wake flag carries
 * the state. Every condition is used with one caller mutex and one flag. */
typedef struct kvs_cond {
  pthread_mutex_t lock;   /* guards set, pulses and the wake flag's writes */
  pthread_cond_t changed; /* broadcast on every signal and broadcast */
  uint32_t set;           /* signalled and not yet reset by a waiter */
  uint64_t pulses;        /* count of broadcasts, so sleepers see a pulse */
} kvs_cond;

typedef pthread_key_t kvs_thread_key;

/* 0 until its initialisation has run. */
typedef int32_t kvs_once;

/* Run-once function: its result is what kvs_thread_once returns. */
typedef int (*kvs_once_func)(void* arg);

/* Optional clean-up for kvs_thread_destroy. */
typedef void (*kvs_thread_cleanup)(void* arg);

/* Most keys kvs_thread_key_init records at once. */
#define KVS_THREAD_KEY_MAX 64

/* Fills rec and starts a detached thread running start(arg). -1 when rec or
 * start is null, priority lies outside 0..3, or the thread cannot be created
 * (rec->handle is then 0). */
KV_EXPORT int kvs_thread_init(kvs_thread* rec, const char* name, kvs_thread_func start, void* arg,
                              uint32_t stack_size, int32_t priority, uint32_t spare);
/* The same for a thread that kvs_thread_join can wait for. */
KV_EXPORT int kvs_thread_init_joinable(kvs_thread* rec, const char* name, kvs_thread_func start, void* arg,
                                       uint32_t stack_size, int32_t priority, uint32_t spare);
/* The calling thread's record, or null for a thread neither started here nor
 * registered through kvs_thread_record. */
KV_EXPORT kvs_thread* kvs_thread_self(void);
/* Registers rec as the calling thread's own record. */
KV_EXPORT int kvs_thread_record(kvs_thread* rec);
/* 1 when a and b are the same record, else 0. */
KV_EXPORT int kvs_thread_equal(const kvs_thread* a, const kvs_thread* b);
KV_EXPORT int32_t kvs_thread_priority_get(const kvs_thread* rec);
/* -1 for a priority outside 0..3 (rec unchanged); else stores it and applies
 * it to the thread, -1 when the system refuses (raising needs privileges). */
KV_EXPORT int kvs_thread_priority_set(kvs_thread* rec, int32_t priority);
KV_EXPORT void kvs_thread_yield(void);
/* Waits for a joinable thread to end: 0 when it ended, else the error number
 * (also for a thread that was not started joinable). */
KV_EXPORT int kvs_thread_join(kvs_thread* rec);
/* On the calling thread's own record: runs cleanup(cleanup_arg) when given and
 * ends the thread (does not return). Ending another thread from outside is
 * not supported: -1, nothing done. */
KV_EXPORT int kvs_thread_destroy(kvs_thread* rec, kvs_thread_cleanup cleanup, void* cleanup_arg);

/* Runs fn(arg) at most once per flag and returns its result; 0 once the flag
 * shows it has run. A null flag runs fn every time. fn runs under one
 * process-wide recursive lock, so it may itself use other once-flags. */
KV_EXPORT int kvs_thread_once(kvs_once_func fn, void* arg, kvs_once* flag);

/* Always 0. */
KV_EXPORT int kvs_mutex_init(kvs_mutex* m);
KV_EXPORT int kvs_mutex_destroy(kvs_mutex* m);
KV_EXPORT int kvs_mutex_lock(kvs_mutex* m);
KV_EXPORT int kvs_mutex_unlock(kvs_mutex* m);

KV_EXPORT int kvs_cond_init(kvs_cond* c);
KV_EXPORT int kvs_cond_destroy(kvs_cond* c);
/* REQUIRES: m locked once by the caller. Returns at once when *wake is set;
 * else releases m, sleeps until a signal or broadcast, takes m again, until
 * it takes a signal's *wake or a broadcast came while it slept. Clears *wake
 * and returns 0, or the wait's error number. */
KV_EXPORT int kvs_cond_wait(kvs_cond* c, kvs_mutex* m, uint32_t* wake);
/* The same, giving up after limit_ms milliseconds. Returns 0 in both cases
 * and clears *wake: callers tell a time-out from a wake by their own state. */
KV_EXPORT int kvs_cond_timed_wait(kvs_cond* c, kvs_mutex* m, uint32_t* wake, uint32_t limit_ms);
/* Sets *wake and leaves the event set until a waiter takes it; 0. */
KV_EXPORT int kvs_cond_signal(kvs_cond* c, uint32_t* wake);
/* Sets *wake and releases every thread waiting at this moment (each returns,
 * leaving *wake clear); 0. A wait that starts later, when nobody was waiting,
 * still sees the flag and returns at once. */
KV_EXPORT int kvs_cond_broadcast(kvs_cond* c, uint32_t* wake);

/* Allocates a slot and records the key; -1 when no slot is left or the table
 * already holds KVS_THREAD_KEY_MAX keys. Values are not owned by the key. */
KV_EXPORT int kvs_thread_key_init(kvs_thread_key* key);
/* Removes the key from the table and frees the slot; -1 when that fails. */
KV_EXPORT int kvs_thread_key_destroy(kvs_thread_key* key);
KV_EXPORT int kvs_thread_key_set(kvs_thread_key* key, void* value);
/* The calling thread's value, null when never set. */
KV_EXPORT void* kvs_thread_key_get(kvs_thread_key* key);

/* 1 and the first IPv4 address (network order) in *addr; 0 when the name
 * does not resolve. */
KV_EXPORT int kvs_gethostbyname(const char* host, uint32_t* addr);
/* 1 and the port (network order) in *port; 0 for an unknown service. */
KV_EXPORT int kvs_getservbyname(const char* service, const char* protocol, uint16_t* port);
/* Refreshes the time-zone settings and splits seconds into local time; 0. */
KV_EXPORT int kvs_localtime(time_t seconds, struct tm* out);
/* Splits seconds into UTC; 0. */
KV_EXPORT int kvs_gmtime(time_t seconds, struct tm* out);

/* File mapping over a file descriptor. prot bit 1 read-only pages, bit 2
 * read-write pages, bit 4 executable pages. The mapping, or null. */
KV_EXPORT void* kvs_mmap_init(int fd, uint32_t prot, uint32_t max_size_high, uint32_t max_size_low,
                              const char* name);
/* Maps a view of the mapping with its full access when prot bit 1 is set,
 * else with no access; the address or null. */
KV_EXPORT void* kvs_mmap(void* ignored_addr, size_t length, uint32_t prot, uint32_t ignored_flags,
                         void* mapping, uint32_t offset);
/* 0 on success, 1 on failure. */
KV_EXPORT int kvs_munmap(void* addr);
KV_EXPORT int kvs_madvise(void);

KV_END_C

#ifdef __cplusplus
namespace kv {

// Like kvs_thread_key_init, but the key owns its values: cleanup(value) runs
// for a thread's non-null value when the thread ends, and for the releasing
// thread's value when the library releases the key at unload.
int ThreadKeyInitOwned(kvs_thread_key* key, void (*cleanup)(void* value));

}  // namespace kv
#endif

#endif
