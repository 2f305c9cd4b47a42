// The plan request: the server part of a statement encoded for the data server (header,
// operator lists, constant images, register tables, out-of-line data), its exchange in
// pieces of at most one transfer payload, and the decoding of the reply into the
// execution context, with the server's failures mapped to client messages.
//
// The reply is not trusted: every offset, count, length, trace and text is bounded by
// the bytes received; a reply that says more than it holds fails the run with FAILURE.
#ifndef KVSQL_PLAN_REQUEST_H
#define KVSQL_PLAN_REQUEST_H

#include <cstdint>

#include "kvsql/exec_context.h"

// One exchange of a plan: the piece, the reply area (null when no room is offered), the
// room offered (in) and bytes received (out), the server's object count, whether more
// reply data waits, and the fetch flag. The default calls the connection's server
// session (kvs_mob_exec_sqlplan); tests install their own.
using SqlPlanExchange = KvStatus (*)(void* target, KvContext* connection, const void* piece, uint32_t length,
                                     void* reply, int32_t* room, int32_t* object_count, int32_t* more,
                                     uint32_t fetch);
// Installs an exchange (null restores the default) with its target; answers the previous.
SqlPlanExchange sqlSetPlanExchange(SqlPlanExchange exchange, void* target);

// What the request sends besides the main list.
struct SqlPlanLists {
  SqlPlanLink* main = nullptr;
  SqlPlanLink* result = nullptr;  // result-collection list
  SqlPlanLink* first_extra = nullptr;
  SqlPlanLink* second_extra = nullptr;
  int32_t kind = sqlplan::kKindSelect;
  int32_t block_flag = 0;
};

class SqlPlanRequest {
 public:
  // Buffers of P + 20480 (request) and P (reply, the context's) bytes; limit L = P.
  explicit SqlPlanRequest(SqlExecContext* ctx);
  ~SqlPlanRequest();
  SqlPlanRequest(const SqlPlanRequest&) = delete;
  SqlPlanRequest& operator=(const SqlPlanRequest&) = delete;

  // A new request buffer of L + P + 20480 bytes (content discarded); L grows by P.
  void grow();
  // The reply buffer grows by P, keeping the bytes received.
  void growReply();

  // Encodes the lists (restarting after growth when the limit is passed) and, unless
  // `store_only`, exchanges them and decodes the reply. With store_only the bytes are
  // returned in a malloc'ed block. The status is also the context's.
  KvStatus send(const SqlPlanLists& lists, bool store_only, uint8_t** stored, uint32_t* stored_size);

  // The encoded request (valid after a send or encode).
  const uint8_t* bytes() const { return buffer_; }
  uint32_t size() const { return total_; }
  // Encoding alone; SUCCESS or the failure that ended it.
  KvStatus encode(const SqlPlanLists& lists);

 private:
  KvStatus encodeOnce(const SqlPlanLists& lists);
  KvStatus exchange();
  KvStatus exchangeOne(const uint8_t* piece, uint32_t length, bool offer_room, int32_t* more);
  KvStatus decodeReply();

  SqlExecContext* ctx_;
  uint32_t payload_;
  uint8_t* buffer_ = nullptr;
  uint32_t buffer_size_ = 0;
  uint32_t total_ = 0;
  KvStatus status_ = STS_KORVANE_SUCCESS;
  bool refused_ = false;  // registers beyond the wire's: no growth helps
};

// Maps a failed reply (status, aborted flag, error block already in the context) to the
// client's code and message; sets the run's status and answers it.
KvStatus sqlMapServerError(SqlExecContext* ctx, KvStatus server_status, bool aborted);

// Decodes a reply of `length` bytes held in the context's reply buffer.
KvStatus sqlDecodeReply(SqlExecContext* ctx, uint32_t length);

#endif  // KVSQL_PLAN_REQUEST_H
