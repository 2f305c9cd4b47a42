/* Bulk-write parts sent without waiting for the server's answer: the channel
 * half (a request left unanswered, its reply read by whoever uses the channel
 * next) and the operation half that the server-call layer uses. */
#ifndef KVRPC_BULKPARTS_H
#define KVRPC_BULKPARTS_H

#include <stdint.h>

#include "kvbase/status.h"
#include "kvrpc/rpc.h"

KV_BEGIN_C

/* Sends a call's request like kvs_rpc_exec_call but does not wait for its
 * reply, and releases the call mutex. Whoever locks the channel next (any
 * thread, any call, through kvs_get_current_rpc_handle_locked) reads that
 * reply first and holds its outcome until rpc_claim_unanswered takes it. A
 * held refusal that was not claimed yet is returned instead of sending, so
 * nothing follows a refused request on the wire. Only for operations whose
 * arguments are all in values: nothing is copied back from the reply.
 * REQUIRES: the call mutex is held; `function_number` stays valid until the
 * reply is read (the channel's own slot). */
KvStatus rpc_exec_call_unanswered(kvs_rpc_connection *handle, const char *function_name,
                                  uint32_t *function_number, uint32_t arg_count);

/* Takes the outcome of the request that the calling thread's current channel
 * sent last without waiting, reading its reply first when nobody has yet:
 * the exchange's status (1, or translated as by kvs_rpc_exec_call) and the
 * server's result in `*result`. 1 and a result of 1 when none is held. */
KvStatus rpc_claim_unanswered(KvStatus *result);

/* A part of a bulk write sent without waiting for the server's answer, so
 * that the caller can prepare the next part meanwhile. `operation` is
 * kvs_mob_update_many, kvs_mob_create_many, kvs_ep_write_many or
 * kvs_mob_class_write_many (anything else gives KVS INVOOSOPE); the request's
 * bytes are exactly those of the operation itself, and `data` may be reused
 * as soon as the function returns. The channel is free meanwhile: any later
 * call on it, from any thread, first reads the answer and keeps it.
 * kvs_bulk_part_claim returns that answer (the server's result or the
 * exchange's failure, e.g. KVS DISCONNECT), 1 when no part is outstanding. A
 * part is never sent after a refused one whose answer was not claimed: the
 * refusal is returned instead. */
typedef KvStatus (*kvs_bulk_part_op)(uint32_t handle, const void* data, uint32_t length, uint32_t last_part);
KvStatus kvs_bulk_part_send(kvs_bulk_part_op operation, uint32_t handle, const void* data, uint32_t length,
                            uint32_t last_part);
KvStatus kvs_bulk_part_claim(void);

KV_END_C

#endif
