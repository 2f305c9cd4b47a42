/* Chained hash table over caller-owned entries, and the string hash used as its
 * callback for text keys.
 *
 * The table never copies, allocates or frees entries: an entry is the caller's
 * record (or a part of it) that begins with an `htab_entry` header {next, key}.
 * Keys are word-sized values: numbers, or pointers to text when a hash and a
 * compare callback are given.
 *
 * Threading: no locking. A table is used by one thread at a time or guarded by
 * its owner. */
#ifndef KVBASE_HTAB_H
#define KVBASE_HTAB_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"

KV_BEGIN_C

/* Header every entry starts with. The table writes both fields. */
typedef struct htab_entry {
  struct htab_entry* next; /* next entry of the same chain, or null */
  uintptr_t key;           /* the key the entry was inserted under */
} htab_entry;

/* Maps a key to a bucket number before the modulus. */
typedef uint32_t (*htab_hash_fn)(uintptr_t key);
/* Non-zero when an entry's key equals the key looked for. */
typedef int (*htab_compare_fn)(uintptr_t entry_key, uintptr_t key);
typedef void* (*htab_alloc_fn)(size_t size);
typedef void (*htab_free_fn)(void* ptr);

typedef struct htab {
  htab_entry** buckets;    /* bucket heads, each the first entry of a chain or null */
  uint32_t size;           /* with hash: bucket count (modulus); without: bucket count - 1 (mask) */
  htab_hash_fn hash;       /* null: the key itself is the hash */
  htab_compare_fn compare; /* null: keys are compared as plain values */
  htab_alloc_fn allocate;  /* null: malloc */
  htab_free_fn free;       /* null: free */
  uint32_t count;          /* number of entries linked in */
} htab;

/* Makes an empty table. With a hash callback there are `size` buckets and a
 * key goes to bucket hash(key) mod size; without one the bucket count is the
 * smallest power of two above `size` (at least 2) and the key is masked.
 * The table and its bucket array come from `allocate` (malloc when null).
 * Returns null when memory is short, when `size` is 0 with a hash callback, or
 * when the power of two would not fit in 32 bits; nothing is left allocated. */
KV_EXPORT htab* htab_make(uint32_t size, htab_hash_fn hash, htab_compare_fn compare, htab_alloc_fn allocate,
                          htab_free_fn free_fn);

/* Frees the bucket array and the table through `free` (free when null). The
 * entries are the caller's and are not touched. Null is ignored. */
KV_EXPORT void htab_unmake(htab* table);

/* Links `entry` at the head of its chain, stores `key` in it and counts it.
 * Returns `entry`, or null when an entry with an equal key is already present
 * (nothing changes then). */
KV_EXPORT void* htab_insert(htab* table, uintptr_t key, void* entry);

/* The entry with a key equal to `key`, or null. */
KV_EXPORT void* htab_lookup(htab* table, uintptr_t key);

/* Unlinks and returns the entry with a key equal to `key`, or null. */
KV_EXPORT void* htab_remove(htab* table, uintptr_t key);

/* Iteration: start with *cursor = null and *index = 0; each call returns the
 * next entry, bucket by bucket and each chain from its head, or null at the
 * end. The table must not change during the walk. */
KV_EXPORT void* htab_next(htab* table, void** cursor, uint32_t* index);

/* Like htab_next, but unlinks every entry it returns from its bucket, so the
 * caller can free entries while emptying the table. The count is not changed;
 * the table is meant to be unmade afterwards. */
KV_EXPORT void* htab_remove_next(htab* table, void** cursor, uint32_t* index);

/* `ptr` minus `offset` bytes (from an embedded header to its record), or null
 * for null. */
KV_EXPORT void* htab_adj_ptr(void* ptr, size_t offset);

/* Hash of the zero-terminated text at `text` (passed as a key so that it can be
 * given to htab_make directly): the 32-bit wrapping sum over the first 32
 * characters at most of (character - 64) x weight, characters taken as signed
 * 8-bit values. Returns the sum's bit pattern; 0 for a null text. */
KV_EXPORT uint32_t mark_hash_string_key(uintptr_t text);

KV_END_C

#endif
