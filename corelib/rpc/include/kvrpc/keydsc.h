/* Index key descriptors, index entries, key ordering, byte-order conversion of
 * keys, the key-type limit table and the entry-point key makers.
 *
 * A key descriptor has one layout in memory and on the wire (38 bytes, every
 * field in the byte order of the machine that holds it). Results are KvStatus
 * codes: 1 on success, else a KVS code. No function keeps state except the
 * limit table, which is filled once and read-only afterwards, and the cursor of
 * the word makers, which the caller holds. */
#ifndef KVRPC_KEYDSC_H
#define KVRPC_KEYDSC_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status.h"

KV_BEGIN_C

/* Fixed sizes of the key format. */
#define KVS_KEY_DSC_SIZE 38 /* descriptor bytes */
#define KVS_MAX_KEY_SEGMENTS 4
#define KVS_MAX_KEY_LENGTH 256   /* sum of the segment sizes */
#define KVS_MAX_ENTRY_LENGTH 294 /* descriptor + longest key */
#define KVS_KEY_OUTPUT_SIZE 258  /* key maker output: 256 bytes + two zero bytes */

/* Key types of a segment. */
enum {
  KVS_KEY_UINT8 = 1,
  KVS_KEY_INT8 = 2,
  KVS_KEY_UINT16 = 3,
  KVS_KEY_INT16 = 4,
  KVS_KEY_UINT32 = 5,
  KVS_KEY_INT32 = 6,
  KVS_KEY_UINT64 = 7,
  KVS_KEY_INT64 = 8,
  KVS_KEY_FLOAT = 9,
  KVS_KEY_DOUBLE = 10,
  KVS_KEY_STRING = 11, /* 1..256 bytes, compared as unsigned bytes */
  KVS_KEY_TIME = 12    /* two unsigned 32-bit words, the first compared first */
};

/* Selectors of the set/get segment calls besides the segment numbers 1..4. */
#define KVS_SEL_DESCRIPTOR 0xFFFD /* the whole 38-byte descriptor */
#define KVS_SEL_COUNT 0xFFFE      /* the segment count, as a 1-, 2- or 4-byte value */
#define KVS_SEL_END 0xFFFF        /* ends the triples of the varargs forms */

typedef struct kvs_key_segment {
  uint16_t size;     /* bytes of the value */
  uint16_t offset;   /* 38 + sizes of the segments before it */
  uint8_t type;      /* KVS_KEY_* */
  uint8_t zero;      /* always 0 */
  uint8_t ascending; /* 1 ascending, 0 descending */
  uint8_t ordering;  /* carried for the server */
} kvs_key_segment;

typedef struct kvs_key_dsc {
  uint8_t count;                             /* segments in use, 1..max */
  uint8_t max;                               /* 1..4 */
  uint16_t entry_length;                     /* 38 + key length, rounded up to even, <= 294 */
  uint16_t key_length;                       /* sum of the segment sizes, <= 256 */
  kvs_key_segment seg[KVS_MAX_KEY_SEGMENTS]; /* slots beyond count are zero */
} kvs_key_dsc;

/* An index entry: the descriptor followed by the key bytes; segment values lie
 * at their offsets from the start of the entry. */
typedef struct kvs_index_entry {
  kvs_key_dsc dsc;
  uint8_t key[KVS_MAX_KEY_LENGTH];
} kvs_index_entry;

/* One row of the key-type limit table, indexed by value-type code. Rows of
 * types without a key are zero (list flag aside for the media types). */
typedef struct kvs_index_key_limit_row {
  int32_t key_type;
  int32_t size; /* 0 for strings: the segment decides */
  const void* min;
  const void* max;
  int32_t list;
} kvs_index_key_limit_row;

#define KVS_KEY_LIMIT_ROWS 62
KV_EXPORT extern kvs_index_key_limit_row kvs_index_key_limit[KVS_KEY_LIMIT_ROWS];

/* Fills kvs_index_key_limit once; later calls do nothing. Thread-safe. */
KV_EXPORT void kvs_index_key_limits_init(void);

/* Checks a descriptor: 1, or INVNUMSEG, INVKEYTYPE, INVKEYLEN, INVKEYDSC,
 * KEYTOOLONG (KVS). A null descriptor gives NULLPTR. */
KV_EXPORT KvStatus kvs_index_check_dsc(const kvs_key_dsc* dsc);

/* Builds a descriptor of `count` segments from (int type, int size,
 * int ascending) triples; ordering codes are 0. A string size of -1 means 256.
 * Returns the check of the built descriptor. */
KV_EXPORT KvStatus kvs_index_key_dsc_init(kvs_key_dsc* out, int count, ...);

/* The same from arrays of `count` elements (orderings may be null: all 0). */
KV_EXPORT KvStatus kvs_index_key_dsc_init_v(kvs_key_dsc* out, int count, const int* types,
                                            const int* orderings, const int* sizes, const int* ascending);

/* Copies the descriptor into `out` with its 16-bit fields byte-reversed
 * (entry length, key length, each used segment's size and offset).
 * `dsc` and `out` may be the same. Null arguments do nothing. */
KV_EXPORT void kvs_index_key_dsc_swap(const kvs_key_dsc* dsc, kvs_key_dsc* out);

/* Copies `length` bytes of a bare key into `out` with each segment value
 * byte-reversed by its type; a segment cut short by `length` is copied as is.
 * 1, NULLPTR, or INVKEYTYPE. */
KV_EXPORT KvStatus kvs_index_key_swap(const kvs_key_dsc* dsc, const void* key, int length, void* out);

/* Compares two bare keys over the shorter length: -1, 0 or 1 (descending
 * segments invert their sign). */
KV_EXPORT int kvs_index_key_compare(const kvs_key_dsc* dsc, const void* key1, int length1, const void* key2,
                                    int length2);
/* As above, but 2 when differing segments disagree in sign. */
KV_EXPORT int kvs_index_key_compare_all(const kvs_key_dsc* dsc, const void* key1, int length1,
                                        const void* key2, int length2);

/* Setting segments of an entry from (int selector, const void* value,
 * int length) triples ended by KVS_SEL_END, at most 6. */
KV_EXPORT KvStatus kvs_index_key_set_segments(kvs_index_entry* entry, ...);
KV_EXPORT KvStatus kvs_index_key_set_segments_v(kvs_index_entry* entry, int count, const int* selectors,
                                                const void* const* values, const int* lengths);

/* Getting segments from (int selector, void* output, int room) triples. */
KV_EXPORT KvStatus kvs_index_key_get_segments(const kvs_index_entry* entry, ...);
KV_EXPORT KvStatus kvs_index_key_get_segments_v(const kvs_index_entry* entry, int count, const int* selectors,
                                                void* const* outputs, const int* rooms);
/* Without the entry check and the room checks of segments: copies each
 * segment's full size. REQUIRES: a valid entry and outputs of segment size. */
KV_EXPORT KvStatus kvs_index_key_get_segments_ex_v(const kvs_index_entry* entry, int count,
                                                   const int* selectors, void* const* outputs,
                                                   const int* rooms);

/* Copies an entry into `out` converted to the other byte order when `flag` is
 * set. A null entry gives 1; an invalid entry INVIDXKEY; flag 0 gives 1 and
 * copies nothing; a null output NULLPTR. */
KV_EXPORT KvStatus kvs_index_key_marshall(const kvs_index_entry* entry, kvs_index_entry* out, int flag);

/* Converts `count` entries laid end to end in place from the other byte order
 * when `flag` is set. REQUIRES: `entries` holds count * 294 bytes. The server
 * byte-order flag is accepted for the calling form; reversal is symmetric. */
KV_EXPORT KvStatus kvs_index_key_unmarshall(void* entries, int count, int flag, int server_big_endian);

/* Entry-point key makers. One calling form:
 *   in_buffer   non-zero when the value is in transfer-buffer (wire) form
 *   counter     in/out element counter (make-entry) or "more words" flag
 *   key         output of at least KVS_KEY_OUTPUT_SIZE bytes
 *   key_length  out: bytes of the key
 *   cursor      in/out position; null at the start of a value
 *   type        value-type code; encoding: character-encoding code (9 UTF-16)
 *   value, value_length, list, element_count: the value
 *   empty       out: 1 when the key is an empty value
 * Returns 1 when a key (possibly of length 0) was made, 0 when the type has
 * none. A word maker's cursor is allocated on its first call and freed when it
 * reports no more words; a caller stopping early releases it with free(). */
typedef int (*kvs_make_entry_fn)(int in_buffer, int* counter, char* key, int* key_length, void** cursor,
                                 int type, int encoding, const void* value, int value_length, int list,
                                 const int* element_count, int* empty);

KV_EXPORT int kvs_make_entry(int in_buffer, int* counter, char* key, int* key_length, void** cursor, int type,
                             int encoding, const void* value, int value_length, int list,
                             const int* element_count, int* empty);
KV_EXPORT int kvs_make_full_text_entry(int in_buffer, int* counter, char* key, int* key_length, void** cursor,
                                       int type, int encoding, const void* value, int value_length, int list,
                                       const int* element_count, int* empty);
KV_EXPORT int kvs_make_iso_text_entry(int in_buffer, int* counter, char* key, int* key_length, void** cursor,
                                      int type, int encoding, const void* value, int value_length, int list,
                                      const int* element_count, int* empty);

/* 0 "make-entry", 1 "make-full-text-entry", 2 "make-iso-text-entry" (names
 * compared ignoring case); -1 for null or any other name. */
KV_EXPORT int kvs_make_entry_kind(const char* name);
/* The maker of kind 0, 1 or 2; null for any other kind. */
KV_EXPORT kvs_make_entry_fn kvs_make_entry_function(int kind);

KV_END_C

#endif
