// Thread keys over pthread keys, recorded in a table that the library
// releases when it is unloaded.
#include <mutex>

#include "kvbase/kvthread.h"
#include "kvthread_internal.h"

namespace {

struct KeyEntry {
  kvs_thread_key key;
  void (*cleanup)(void*);  // null: the values are not the key's to free
};

// Guarded by g_table_lock; a plain pthread mutex, so it still works while
// the library is being unloaded.
pthread_mutex_t g_table_lock = PTHREAD_MUTEX_INITIALIZER;
KeyEntry g_table[KVS_THREAD_KEY_MAX];
int g_table_count = 0;

int CreateRecordedKey(kvs_thread_key* key, void (*cleanup)(void*)) {
  if (key == nullptr) return -1;
  pthread_mutex_lock(&g_table_lock);
  int result = -1;
  if (g_table_count < KVS_THREAD_KEY_MAX && pthread_key_create(key, cleanup) == 0) {
    g_table[g_table_count++] = KeyEntry{*key, cleanup};
    result = 0;
  }
  pthread_mutex_unlock(&g_table_lock);
  return result;
}

// Runs when the library is unloaded or the process ends.
__attribute__((destructor)) void ReleaseThreadKeysAtUnload() { kv::ReleaseThreadKeys(); }

}  // namespace

namespace kv {

int ThreadKeyInitOwned(kvs_thread_key* key, void (*cleanup)(void* value)) {
  return CreateRecordedKey(key, cleanup);
}

std::vector<kvs_thread_key> ThreadKeyTable() {
  pthread_mutex_lock(&g_table_lock);
  std::vector<kvs_thread_key> keys;
  for (int i = 0; i < g_table_count; ++i) keys.push_back(g_table[i].key);
  pthread_mutex_unlock(&g_table_lock);
  return keys;
}

void ReleaseThreadKeys() {
  pthread_mutex_lock(&g_table_lock);
  while (g_table_count > 0) {
    const KeyEntry entry = g_table[--g_table_count];
    if (entry.cleanup != nullptr) {
      if (void* value = pthread_getspecific(entry.key)) {
        pthread_setspecific(entry.key, nullptr);
        entry.cleanup(value);
      }
    }
    pthread_key_delete(entry.key);
  }
  pthread_mutex_unlock(&g_table_lock);
}

}  // namespace kv

KV_BEGIN_C

int kvs_thread_key_init(kvs_thread_key* key) { return CreateRecordedKey(key, nullptr); }

int kvs_thread_key_destroy(kvs_thread_key* key) {
  if (key == nullptr) return -1;
  pthread_mutex_lock(&g_table_lock);
  for (int i = 0; i < g_table_count; ++i) {
    if (g_table[i].key == *key) {
      for (int j = i + 1; j < g_table_count; ++j) g_table[j - 1] = g_table[j];
      --g_table_count;
      break;
    }
  }
  pthread_mutex_unlock(&g_table_lock);
  return pthread_key_delete(*key) == 0 ? 0 : -1;
}

int kvs_thread_key_set(kvs_thread_key* key, void* value) {
  return pthread_setspecific(*key, value) == 0 ? 0 : -1;
}

void* kvs_thread_key_get(kvs_thread_key* key) { return pthread_getspecific(*key); }

KV_END_C
