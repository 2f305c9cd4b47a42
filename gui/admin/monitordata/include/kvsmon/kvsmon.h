/* The monitor-data client: a request names, entry by entry, the server structures and
 * the fields wanted from them; the server answers with the values in a matching layout
 * where every entry and every value starts at a multiple of 8 bytes.
 *
 * Request (all integers 32-bit little-endian, offsets from the buffer start):
 *   0 entry count; then each entry: kind (1 one record, 2 and 3 a list), for a list the
 *   structure name char[20] and three list parameters, the column count, padding to a
 *   multiple of 8, then per column 32 bytes (name[20], position, size, path length)
 *   followed at once by its path items of 24 bytes (name[20], position).
 * Reply: per entry its index (0-based), its value count V, then V values each padded to 8;
 *   value i has the field size of column i mod C. A record has V = C, a list V = rows x C.
 *
 * Decoding never reads past the reply length the server gave, and strings are always
 * terminated within their holder.
 *
 * Threading: kvsmon_collect and kvsmon_rows share process-wide buffers guarded by one
 * mutex; the collection runs on the calling thread's current channel. kvsmon_wait_online
 * has buffers and a channel of its own. */
#ifndef KVSMON_KVSMON_H
#define KVSMON_KVSMON_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status_c.h"
#include "kvrpc/rpc.h"

KV_BEGIN_C

enum {
  KVSMON_KIND_RECORD = 1,
  KVSMON_KIND_LIST = 2,
  KVSMON_KIND_LIST3 = 3,
  KVSMON_NAME_SIZE = 20,
  KVSMON_TEXT_SIZE = 69 /* room of a byte-string holder: the widest text field of the monitor data
                          (a client's host, 68 bytes) and its NUL */
};

/* Value types of a column: what the reply holds and how it reaches the holder. */
enum {
  KVSMON_SKIP = 0,
  KVSMON_INT8 = 1,
  KVSMON_UINT8 = 2,
  KVSMON_INT16 = 3,
  KVSMON_UINT16 = 4,
  KVSMON_INT32 = 5,
  KVSMON_UINT32 = 6,
  KVSMON_FLOAT = 7,
  KVSMON_INT64 = 8,
  KVSMON_UINT64 = 9,
  KVSMON_TIME64 = 10,
  KVSMON_BYTES = 11,
  KVSMON_TYPE_COUNT = 12
};

typedef struct kvsmon_value {
  int32_t type;
  int32_t reserved;
  union {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    float f32;
    int64_t i64;
    uint64_t u64;
    char bytes[KVSMON_TEXT_SIZE];
  } v;
} kvsmon_value;

/* What a callback receives in place of storing: `i` for types 1 to 6 (sign- or
 * zero-extended), `d` for type 7, `l` for 8 to 10, `text` and `size` for 11 (the field's
 * bytes, terminated after them). */
typedef struct kvsmon_passed {
  int32_t i;
  double d;
  int64_t l;
  const char *text;
  int32_t size;
} kvsmon_passed;

typedef void (*kvsmon_value_callback)(kvsmon_value *holder, const kvsmon_passed *value);

typedef struct kvsmon_path_item {
  char name[KVSMON_NAME_SIZE];
  int32_t position;
} kvsmon_path_item;

typedef struct kvsmon_column {
  char name[KVSMON_NAME_SIZE];
  int32_t position;
  int32_t size;
  int32_t type;
  int32_t path_length;
  const kvsmon_path_item *path;
  kvsmon_value *holder;           /* null: the value is skipped */
  kvsmon_value_callback callback; /* null: the value is stored into the holder */
} kvsmon_column;

typedef struct kvsmon_column_set {
  int32_t count;
  const kvsmon_column *columns;
} kvsmon_column_set;

typedef struct kvsmon_entry_head {
  int32_t kind;
  char name[KVSMON_NAME_SIZE];
  int32_t parameters[3];
} kvsmon_entry_head;

typedef struct kvsmon_entry {
  const kvsmon_entry_head *head;
  const kvsmon_column_set *columns;
} kvsmon_entry;

typedef struct kvsmon_request {
  int32_t count;
  const kvsmon_entry *entries;
} kvsmon_request;

/* The request's wire length. */
KV_EXPORT size_t kvsmon_request_length(const kvsmon_request *request);

/* Writes the request's wire form into `buffer` of `capacity` bytes and its length into
 * `*length`. KVSMON INVDESCRIPTOR for a null or malformed descriptor, INSUFDESCRIPTSZ when
 * it does not fit. */
KV_EXPORT KvStatus kvsmon_serialize(const kvsmon_request *request, void *buffer, size_t capacity,
                                    size_t *length);

/* Decodes a whole reply of `length` bytes: converts every record entry into its holders.
 * 1, or INVCOLLECTION (wrong index or kind), INVDATALIST (wrong value count) or
 * INVCOLLECTSZ (an entry runs past the reply). Holders converted before a failure keep
 * their new values. */
KV_EXPORT KvStatus kvsmon_decode(const kvsmon_request *request, const void *reply, size_t length);

/* Converts one row at `first` into the holders of `columns`; `*row_length` gets the row's
 * length in the reply, to step to the next row. */
KV_EXPORT void kvsmon_convert_row(const kvsmon_column_set *columns, const void *first, size_t *row_length);

/* The rows of list entry `entry` of a reply: their count and the first value (null when
 * none). INVCOLLECTION when the reply does not hold the entry. */
KV_EXPORT KvStatus kvsmon_reply_rows(const kvsmon_request *request, const void *reply, size_t length,
                                     int32_t entry, int32_t *rows, const void **first);

/* One collection of `request` on the calling thread's current channel, which must be
 * `channel`. Nothing is done, and 1 returned, when either is null. */
KV_EXPORT KvStatus kvsmon_collect(const kvsmon_request *request, kvs_rpc_connection *channel);

/* The rows of entry `entry` in the reply of the last kvsmon_collect. */
KV_EXPORT KvStatus kvsmon_rows(const kvsmon_request *request, int32_t entry, int32_t *rows,
                               const void **first);

/* Waits until the server of `database` on `host` (null or empty: this node) is on line:
 * 5 seconds, then a poll of its state as "kvsmon" every 3 seconds. User and password may
 * be null. Gives up with KORVANE CONNTIMEOUT after the default limit of
 * KVSMON_WAIT_LIMIT_SECONDS. */
enum { KVSMON_WAIT_LIMIT_SECONDS = 600, KVSMON_STATE_ONLINE = 3 };
KV_EXPORT KvStatus kvsmon_wait_online(const char *host, const char *database, const char *user,
                                      const char *password);
/* The same with a limit of `limit_seconds` in all (the first 5 seconds included); the
 * seconds waited (by the clock or by the sleeps asked for, whichever is more) are stored
 * in `*waited_seconds` unless it is null. */
KV_EXPORT KvStatus kvsmon_wait_online_within(const char *host, const char *database, const char *user,
                                             const char *password, int32_t limit_seconds,
                                             int32_t *waited_seconds);

/* How the wait sleeps; null restores the real sleep (for tests that must not take
 * seconds). */
typedef void (*kvsmon_sleep_function)(int32_t seconds);
KV_EXPORT void kvsmon_set_sleep_function(kvsmon_sleep_function sleep);

KV_END_C

#endif /* KVSMON_KVSMON_H */
