// Recursive mutexes over pthreads.
#include "kvbase/kvthread.h"

// Lets a thread lock again what it already holds; it must unlock as often before others can enter.
KV_BEGIN_C

int kvs_mutex_init(kvs_mutex* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  // The initialised mutex no longer needs its attributes.
  pthread_mutexattr_destroy(&attr);
  return 0;
}

int kvs_mutex_destroy(kvs_mutex* m) {
  pthread_mutex_destroy(m);
  return 0;
}

int kvs_mutex_lock(kvs_mutex* m) {
  pthread_mutex_lock(m);
  return 0;
}

int kvs_mutex_unlock(kvs_mutex* m) {
  pthread_mutex_unlock(m);
  return 0;
}

KV_END_C
