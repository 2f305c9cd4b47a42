/* Call buffer of a remote call: the request and reply format, the client's
 * writer and reader, the server's reader and reply writers, and the
 * byte-reversal helpers used wherever client and server differ in byte order.
 *
 * Buffer format (offsets from the buffer start, numbers in the writer's byte
 * order; a reader accepts every marker also byte-reversed):
 *   0    u32  RPC_BUF_IN_ID, written last
 *   4    u32  trailer offset T (multiple of 8)
 *   8    u32  function number; 0 = named
 *   12   u32  argument count n (0..RPC_MAX_ARGS)
 *   16   32   function name with NUL, only when the number is 0
 *   ..   8n   descriptors: i16 element size, u8 direction, u8 mechanism,
 *             u32 value (by value) or length
 *   ..        in blocks
 *   T    24   trailer: 8 bytes for the reply's packet header, RPC_BUF_INOUT_ID,
 *             trailer length L, state word, unused
 *   T+24      in-out blocks
 *   T+L  24   reply header: RPC_BUF_REPLY_ID, reply length R, call status,
 *             result, function number, unused
 *   T+L+24    out blocks; the guard record follows at T+L+R
 * A block is a u64 length, the bytes, and fill to a multiple of 8.
 *
 * Threading: a control record serves one call at a time (the channel's call
 * mutex guards it). Nothing here touches a socket. */
#ifndef KVRPC_CALLBUF_H
#define KVRPC_CALLBUF_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status.h"
#include "kvrpc/rpc.h"

/* Markers (fixed). */
#define RPC_BUF_IN_ID 0x1234ABCDu
#define RPC_BUF_INOUT_ID 0x8765FE12u
#define RPC_BUF_GUARD_ID 0xF1E2C3D4u
#define RPC_BUF_REPLY_ID 0x13578642u

/* Buffer states (RPC_BUF_STATE, fixed). */
#define RPC_BUF_STATE_EMPTY 1
#define RPC_BUF_STATE_INVALID 2
#define RPC_BUF_STATE_REQUEST 3
#define RPC_BUF_STATE_READ 4
#define RPC_BUF_STATE_REPLY 5
#define RPC_BUF_STATE_DONE 6

/* Smallest buffer a control record accepts. */
#define RPC_BUF_MIN_SIZE 256

#define RPC_BUF_HEADER_SIZE 16
#define RPC_BUF_NAME_SIZE 32
#define RPC_BUF_DESCRIPTOR_SIZE 8
#define RPC_BUF_TRAILER_SIZE 24
#define RPC_BUF_REPLY_HEADER_SIZE 24

/* Control record of one call buffer. The client fields describe the request
 * as written; the server fields what the server's reader found. */
typedef struct kvs_rpc_buffer {
  uint8_t *data;                   /* the buffer, `size` bytes, 8-aligned */
  uint32_t size;                   /* at least RPC_BUF_MIN_SIZE */
  uint32_t state;                  /* RPC_BUF_STATE_* */
  uint32_t arg_count;              /* arguments of the request in the buffer */
  kvs_rpc_arg args[RPC_MAX_ARGS];  /* client: copies of the caller's records;
                                      server: values and pointers into `data` */
  uint32_t trailer_offset;         /* T of the request */
  uint32_t trailer_length;         /* L of the request */
  uint32_t valid_end;              /* client: end of the bytes received, or 0
                                      when the whole buffer counts */
  /* Server side only. */
  uint32_t function_number;        /* number in the request; 0 = named */
  char function_name[RPC_BUF_NAME_SIZE]; /* NUL-terminated when named */
  uint32_t swapped;                /* 1 when the request was in the other order */
  uint32_t reply_end;              /* end of the reserved out area (T+L+R) */
} kvs_rpc_buffer;

KV_BEGIN_C

/* Byte reversal. The in-place forms leave a null pointer alone and return the
 * new value (0 for null). The 64-bit form, kvs_swap_uint64, lives with the
 * time values in "kvbase/kvtime.h". */
KV_EXPORT uint32_t kvs_swap_uint32(uint32_t value);
KV_EXPORT int32_t kvs_swap_int32(int32_t *value);
KV_EXPORT int16_t kvs_swap_int16(int16_t *value);
KV_EXPORT void kvs_swap_uint32s(uint32_t *values, uint32_t count);
KV_EXPORT double kvs_swap_double(double value);
KV_EXPORT float kvs_swap_float(float value);
KV_EXPORT float kvs_swap_float32(float *value);
void kvs_swap_int16s(int16_t *values, uint32_t count);
double rpc_swap_double_in_place(double *value);
void rpc_reverse_bytes(const void *source, void *destination, uint32_t count);

/* Client side. Each returns SS NORMAL-style success (lowest bit set) or an
 * RPC code; a failure leaves the record's state as it was. */

/* Attaches `size` bytes at `data` (8-aligned), state 1, clears the first two
 * words. RPC BUFALLOCERR below RPC_BUF_MIN_SIZE. */
KvStatus rpc_buffer_init(kvs_rpc_buffer *record, uint8_t *data, uint32_t size);

/* Builds a request from `arg_count` records of `args`; `function_number` 0
 * names `function_name` (at most 31 characters). State 3. */
KvStatus rpc_write_request(kvs_rpc_buffer *record, const char *function_name,
                           uint32_t function_number, uint32_t arg_count,
                           const kvs_rpc_arg *args);

/* Puts an already built request image of `length` bytes into the buffer. */
KvStatus rpc_copy_request(kvs_rpc_buffer *record, const uint8_t *image, uint32_t length);

/* Reads the reply in the buffer: copies in-out and out values to the caller's
 * records, hands out the call status, the function's result (0 when the call
 * status is non-zero) and, when `function_number` is not null, the server's
 * number. State 6. */
KvStatus rpc_read_reply(kvs_rpc_buffer *record, KvStatus *result, KvStatus *call_status,
                        uint32_t *function_number);

/* The state that the buffer's markers and state word show; the buffer is not
 * changed. `size` bounds every read. */
uint32_t rpc_buffer_state(const uint8_t *data, uint32_t size);

/* Bytes of the request that travel (T + L); 0 when no request was written. */
uint32_t rpc_request_length(const kvs_rpc_buffer *record);

/* Server side. */

/* Attaches a buffer without clearing it (it already holds a request). */
KvStatus rpc_buffer_attach(kvs_rpc_buffer *record, uint8_t *data, uint32_t size);

/* Clears the first two words and detaches. */
KvStatus rpc_buffer_reset(kvs_rpc_buffer *record);

/* Checks and reads the request in the buffer (reversing its structure when it
 * was written in the other byte order) and fills `args`, `arg_count`,
 * `function_number` and `function_name`: by-value in arguments carry their
 * value, the others point at their block (null for length 0; out blocks are
 * reserved after the reply header). State 4. */
KvStatus rpc_read_request(kvs_rpc_buffer *record);

/* Writes the reply of a function that ran: compacts the out blocks (a counted
 * out argument keeps element size x the u32 in the following argument),
 * stores the result and the function's number. State 5. */
KvStatus rpc_write_reply(kvs_rpc_buffer *record, KvStatus result, uint32_t function_number);

/* Writes a reply that carries only a call status. State 5. */
KvStatus rpc_finish_reply(kvs_rpc_buffer *record, KvStatus call_status);

/* Offset and length of the reply bytes that travel after a reply writer:
 * from T + 8 to T + L + R. */
uint32_t rpc_reply_offset(const kvs_rpc_buffer *record);
uint32_t rpc_reply_length(const kvs_rpc_buffer *record);

KV_END_C

#endif
