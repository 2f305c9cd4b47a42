// Run-once initialisation that hands back the initialiser's result.
#include "kvbase/kvthread.h"

namespace {

// Serialises every first-time initialisation made through kvs_thread_once.
// Recursive so an initialisation may run other once-flags.
pthread_mutex_t g_once_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

}  // namespace

KV_BEGIN_C

int kvs_thread_once(kvs_once_func fn, void* arg, kvs_once* flag) {
  if (flag == nullptr) return fn(arg);
  if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0) return 0;
  pthread_mutex_lock(&g_once_lock);
  if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0) {
    pthread_mutex_unlock(&g_once_lock);
    return 0;
  }
  int result = fn(arg);
  __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_once_lock);
  return result;
}

KV_END_C
