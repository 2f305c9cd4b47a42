// Conditions made of an event and the caller's wake flag. The flag is read
// and written under the event's own lock, and a waiter looks at it before it
// sleeps, so a signal or broadcast that comes before the wait is not lost.
// A signal releases one waiter (the one that takes the flag); a broadcast
// releases every waiter asleep at that moment, each of which returns without
// competing for the flag, so none of them goes back to sleep.
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "kvbase/kvthread.h"

namespace {

uint32_t LoadWake(const uint32_t* wake) { return __atomic_load_n(wake, __ATOMIC_ACQUIRE); }
void StoreWake(uint32_t* wake, uint32_t value) { __atomic_store_n(wake, value, __ATOMIC_RELEASE); }

// REQUIRES: c->lock held. Takes a pending wake; true when there was one.
bool TakeWake(kvs_cond* c, uint32_t* wake) {
  if (LoadWake(wake) == 0) return false;
  StoreWake(wake, 0);
  c->set = 0;
  return true;
}

timespec MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec AddMilliseconds(timespec t, uint32_t ms) {
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// REQUIRES: c->lock held, caller's mutex m held once. Releases m, sleeps
// until the event is set or pulsed (or the deadline passes), resets the
// event, and takes m again. Returns 0, ETIMEDOUT or the wait's error;
// *pulsed tells that a broadcast came while it slept, in which case the wake
// flag has been cleared for this waiter, which is released by it.
int SleepOnEvent(kvs_cond* c, kvs_mutex* m, uint32_t* wake, const timespec* deadline, bool* pulsed) {
  const uint64_t pulses = c->pulses;
  pthread_mutex_unlock(m);
  int err = 0;
  while (err == 0 && c->set == 0 && c->pulses == pulses) {
    err = deadline == nullptr ? pthread_cond_wait(&c->changed, &c->lock)
                              : pthread_cond_timedwait(&c->changed, &c->lock, deadline);
  }
  *pulsed = c->pulses != pulses;
  if (c->set != 0 || *pulsed) err = 0;
  if (*pulsed) StoreWake(wake, 0);
  c->set = 0;
  pthread_mutex_unlock(&c->lock);
  pthread_mutex_lock(m);
  return err;
}

}  // namespace

KV_BEGIN_C

int kvs_cond_init(kvs_cond* c) {
  c->set = 0;
  c->pulses = 0;
  if (pthread_mutex_init(&c->lock, nullptr) != 0) return -1;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int err = pthread_cond_init(&c->changed, &attr);
  pthread_condattr_destroy(&attr);
  if (err != 0) {
    pthread_mutex_destroy(&c->lock);
    return -1;
  }
  return 0;
}

int kvs_cond_destroy(kvs_cond* c) {
  int err = pthread_cond_destroy(&c->changed);
  if (pthread_mutex_destroy(&c->lock) != 0) err = -1;
  return err == 0 ? 0 : -1;
}

int kvs_cond_wait(kvs_cond* c, kvs_mutex* m, uint32_t* wake) {
  for (;;) {
    pthread_mutex_lock(&c->lock);
    if (TakeWake(c, wake)) {
      pthread_mutex_unlock(&c->lock);
      return 0;
    }
    bool pulsed = false;
    int err = SleepOnEvent(c, m, wake, nullptr, &pulsed);
    if (err != 0 || pulsed) return err;
  }
}

int kvs_cond_timed_wait(kvs_cond* c, kvs_mutex* m, uint32_t* wake, uint32_t limit_ms) {
  const timespec deadline = AddMilliseconds(MonotonicNow(), limit_ms);
  for (;;) {
    pthread_mutex_lock(&c->lock);
    if (TakeWake(c, wake)) break;
    bool pulsed = false;
    int err = SleepOnEvent(c, m, wake, &deadline, &pulsed);
    if (err == ETIMEDOUT || pulsed) {
      pthread_mutex_lock(&c->lock);
      break;
    }
    if (err != 0) return err;
  }
  // Ends with the flag clear whether it woke or timed out.
  StoreWake(wake, 0);
  pthread_mutex_unlock(&c->lock);
  return 0;
}

int kvs_cond_signal(kvs_cond* c, uint32_t* wake) {
  pthread_mutex_lock(&c->lock);
  StoreWake(wake, 1);
  c->set = 1;
  pthread_cond_broadcast(&c->changed);
  pthread_mutex_unlock(&c->lock);
  return 0;
}

int kvs_cond_broadcast(kvs_cond* c, uint32_t* wake) {
  pthread_mutex_lock(&c->lock);
  StoreWake(wake, 1);
  ++c->pulses;
  pthread_cond_broadcast(&c->changed);
  pthread_mutex_unlock(&c->lock);
  return 0;
}

KV_END_C
