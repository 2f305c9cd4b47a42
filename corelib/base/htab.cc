// Chained hash table over caller-owned entries and the weighted string hash.
#include "kvbase/htab.h"

#include <stdlib.h>
#include <string.h>

namespace {

// With a hash, size is the bucket count; without one it is the mask, one less than the count, so a
// stored 7 means 8 buckets.
uint32_t BucketCount(const htab* table) { return table->hash != nullptr ? table->size : table->size + 1; }

uint32_t BucketOf(const htab* table, uintptr_t key) {
  if (table->hash != nullptr) return table->hash(key) % table->size;
  // Only the low bits of the key choose the bucket: with mask 7, keys 5 and 13 both land in bucket
  // 5.
  return static_cast<uint32_t>(key) & table->size;
}

bool KeysEqual(const htab* table, uintptr_t entry_key, uintptr_t key) {
  // The callback answers nonzero for equal keys, the opposite of strcmp.
  if (table->compare != nullptr) return table->compare(entry_key, key) != 0;
  return entry_key == key;
}

void* Allocate(htab_alloc_fn allocate, size_t size) {
  return allocate != nullptr ? allocate(size) : malloc(size);
}

void Release(htab_free_fn free_fn, void* ptr) {
  if (free_fn != nullptr) {
    free_fn(ptr);
  } else {
    free(ptr);
  }
}

// Finds the link that points at the entry with `key`: the bucket head or the
// predecessor's next field. Null when absent.
htab_entry** FindLink(htab* table, uintptr_t key) {
  htab_entry** link = &table->buckets[BucketOf(table, key)];
  while (*link != nullptr) {
    if (KeysEqual(table, (*link)->key, key)) return link;
    link = &(*link)->next;
  }
  return nullptr;
}

}  // namespace

htab* htab_make(uint32_t size, htab_hash_fn hash, htab_compare_fn compare, htab_alloc_fn allocate,
                htab_free_fn free_fn) {
  uint32_t bucket_count;
  uint32_t stored_size;
  if (hash != nullptr) {
    if (size == 0) return nullptr;  // a modulus of 0 could never place a key
    bucket_count = size;
    stored_size = size;
  } else {
    // Smallest power of two strictly above size, at least 2.
    uint64_t power = 2;
    while (power <= size) power <<= 1;
    // The 64-bit power can pass 2^31 without wrapping to 0, which would loop forever. Size 8 gives
    // 16 buckets and mask 15; size 0 gives 2 buckets; sizes from 2^31 up are refused here.
    if (power > (uint64_t{1} << 31)) return nullptr;
    bucket_count = static_cast<uint32_t>(power);
    stored_size = bucket_count - 1;
  }

  auto* table = static_cast<htab*>(Allocate(allocate, sizeof(htab)));
  if (table == nullptr) return nullptr;
  size_t bytes = size_t{bucket_count} * sizeof(htab_entry*);
  table->buckets = static_cast<htab_entry**>(Allocate(allocate, bytes));
  if (table->buckets == nullptr) {
    Release(free_fn, table);
    return nullptr;
  }
  // A null head marks an empty chain, and every walk relies on it to stop.
  memset(table->buckets, 0, bytes);
  table->size = stored_size;
  table->hash = hash;
  table->compare = compare;
  table->allocate = allocate;
  table->free = free_fn;
  table->count = 0;
  return table;
}

// Frees the bucket array and the table but not the entries, which stay with the caller.
void htab_unmake(htab* table) {
  if (table == nullptr) return;
  htab_free_fn free_fn = table->free;
  Release(free_fn, table->buckets);
  Release(free_fn, table);
}

// The entry must begin with an htab_entry, since its key and next fields are written in place. A
// duplicate key returns null and leaves both table and entry untouched; otherwise the entry
// becomes its chain's head.
void* htab_insert(htab* table, uintptr_t key, void* entry) {
  if (FindLink(table, key) != nullptr) return nullptr;
  auto* e = static_cast<htab_entry*>(entry);
  htab_entry** head = &table->buckets[BucketOf(table, key)];
  e->key = key;
  e->next = *head;
  *head = e;
  table->count++;
  return entry;
}

void* htab_lookup(htab* table, uintptr_t key) {
  htab_entry** link = FindLink(table, key);
  return link != nullptr ? *link : nullptr;
}

void* htab_remove(htab* table, uintptr_t key) {
  htab_entry** link = FindLink(table, key);
  if (link == nullptr) return nullptr;
  htab_entry* e = *link;
  *link = e->next;
  e->next = nullptr;
  table->count--;
  return e;
}

// Start with a null cursor and index 0. The cursor already holds the successor of the entry
// returned, so that entry may be removed or freed before the next call, but the successor may not.
void* htab_next(htab* table, void** cursor, uint32_t* index) {
  auto* e = static_cast<htab_entry*>(*cursor);
  if (e == nullptr) {
    uint32_t buckets = BucketCount(table);
    while (e == nullptr && *index < buckets) e = table->buckets[(*index)++];
    if (e == nullptr) return nullptr;
  }
  *cursor = e->next;
  return e;
}

// Pops the head of the current bucket; the index moves on only once that chain is empty.
void* htab_remove_next(htab* table, void** cursor, uint32_t* index) {
  uint32_t buckets = BucketCount(table);
  while (*index < buckets) {
    htab_entry* e = table->buckets[*index];
    if (e != nullptr) {
      table->buckets[*index] = e->next;
      *cursor = e->next;
      return e;
    }
    (*index)++;
  }
  *cursor = nullptr;
  return nullptr;
}

// Turns a pointer to a member at the given offset back into its enclosing record.
void* htab_adj_ptr(void* ptr, size_t offset) {
  if (ptr == nullptr) return nullptr;
  return static_cast<char*>(ptr) - offset;
}

// Only the first 32 characters count, so longer strings sharing them collide. "AB" gives 1*1 + 2*3
// = 7.
uint32_t mark_hash_string_key(uintptr_t text) {
  static constexpr uint32_t kWeights[32] = {1,  3,  5,  7,  9,  11, 13, 17, 19, 23, 29, 31, 33, 37, 41, 43,
                                            47, 49, 51, 53, 57, 59, 61, 67, 71, 73, 79, 83, 87, 89, 91, 97};
  const char* s = reinterpret_cast<const char*>(text);
  if (s == nullptr) return 0;
  // Unsigned arithmetic gives the wrapping 32-bit sum without overflow traps.
  uint32_t sum = 0;
  for (int i = 0; i < 32 && s[i] != '\0'; ++i) {
    // The signed cast gives bytes above 127 the same negative value whether plain char is signed
    // or not.
    int32_t c = static_cast<signed char>(s[i]);
    sum += static_cast<uint32_t>(c - 64) * kWeights[i];
  }
  return sum;
}
