// Encoding of the plan request and its exchange with the data server.
#include "kvsql/plan_request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvobjects/buffersizes.h"
#include "kvobjects/context.h"

using namespace sqlplan;

namespace {

constexpr uint32_t kRequestSlack = 20480;

KvStatus SessionExchange(void*, KvContext* connection, const void* piece, uint32_t length, void* reply,
                         int32_t* room, int32_t* object_count, int32_t* more, uint32_t fetch) {
  if (connection == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return connection->ExecSqlPlan(piece, length, reply, room, object_count, more, fetch);
}

// The request buffer a statement gave back, kept for the next statement on the thread:
// fresh from the system every time, its 85 KB (with the default transfer size) cost page
// faults and a heap trim for every statement. A buffer larger than kMostKept (one grown
// for long constants beyond the largest transfer size's) goes back at once.
constexpr uint32_t kMostKept = 2u << 20;

struct SpareBuffer {
  uint8_t* block = nullptr;
  uint32_t size = 0;
  ~SpareBuffer() { free(block); }
};
thread_local SpareBuffer t_spare;

// A request buffer of `size` bytes, not cleared (each encoding clears it first).
uint8_t* TakeBuffer(uint32_t size) {
  if (t_spare.block != nullptr && t_spare.size == size) {
    uint8_t* block = t_spare.block;
    t_spare.block = nullptr;
    return block;
  }
  return static_cast<uint8_t*>(malloc(size));
}

void GiveBack(uint8_t* block, uint32_t size) {
  if (block == nullptr || size > kMostKept) {
    free(block);
    return;
  }
  free(t_spare.block);
  t_spare.block = block;
  t_spare.size = size;
}

SqlPlanExchange g_exchange = SessionExchange;
void* g_target = nullptr;

void Put32(uint8_t* at, uint32_t value, bool swap) {
  if (swap) value = __builtin_bswap32(value);
  memcpy(at, &value, 4);
}

// The bytes one exchange carries (plan piece and reply room together): the transfer size
// less the room the call format takes in the port.
uint32_t PayloadOf(const SqlExecContext* ctx) {
  const KvContext* connection = ctx->connection();
  if (connection == nullptr) return kvbuf::kDefaultTransferSize;
  return kvbuf::ExchangeBytes(connection->transfer_size_ != 0 ? connection->transfer_size_
                                                              : kvbuf::kDefaultTransferSize);
}

}  // namespace

SqlPlanExchange sqlSetPlanExchange(SqlPlanExchange exchange, void* target) {
  SqlPlanExchange previous = g_exchange == SessionExchange ? nullptr : g_exchange;
  g_exchange = exchange != nullptr ? exchange : SessionExchange;
  g_target = target;
  return previous;
}

SqlPlanRequest::SqlPlanRequest(SqlExecContext* ctx) : ctx_(ctx), payload_(PayloadOf(ctx)) {
  ctx_->request_limit = payload_;
  buffer_size_ = payload_ + kRequestSlack;
  buffer_ = TakeBuffer(buffer_size_);
  delete[] ctx_->reply;
  ctx_->reply = new uint8_t[payload_]();
  ctx_->reply_size = payload_;
  ctx_->reply_length = 0;
}

SqlPlanRequest::~SqlPlanRequest() { GiveBack(buffer_, buffer_size_); }

void SqlPlanRequest::grow() {
  status_ = STS_KORVANE_SUCCESS;
  const uint32_t size = ctx_->request_limit + payload_ + kRequestSlack;
  GiveBack(buffer_, buffer_size_);
  buffer_ = TakeBuffer(size);
  buffer_size_ = buffer_ != nullptr ? size : 0;
  ctx_->request_limit += payload_;
}

void SqlPlanRequest::growReply() {
  status_ = STS_KORVANE_SUCCESS;
  auto* larger = new uint8_t[ctx_->reply_size + payload_]();
  memcpy(larger, ctx_->reply, ctx_->reply_length);
  delete[] ctx_->reply;
  ctx_->reply = larger;
  ctx_->reply_size += payload_;
}

KvStatus SqlPlanRequest::encodeOnce(const SqlPlanLists& lists) {
  ctx_->status = STS_KORVANE_SUCCESS;
  ctx_->stop = false;
  ctx_->marshal_too_deep = false;
  refused_ = false;
  if (buffer_ == nullptr) return ctx_->status = KvSetError(STS_KORVANE_MEMORYFAULT);
  memset(buffer_, 0, buffer_size_);
  uint8_t* const plan = buffer_ + kReqHeaderSize;
  const bool swap = ctx_->swap;

  // Header (native order; converted once at the end).
  uint32_t header[kReqHeaderWords] = {};
  header[0] = kRequestFormat;
  header[kReqKindWord / 4] = static_cast<uint32_t>(lists.kind);
  header[kReqOutputCountWord / 4] = static_cast<uint32_t>(ctx_->output_count);
  uint8_t result_type = 0;
  if (SqlValue* result = ctx_->result_value) {
    const int32_t working = sqlNormalizeType(result->declaredType);
    if (working == kSqlNoSqlType) {
      result->declaredType = 0;
    } else {
      result_type = static_cast<uint8_t>(working);
    }
  }

  // Lists: main from the plan area, then the extras and the result-collection list.
  Put32(plan, kOpEndOfList, swap);
  uint8_t* pos = plan + 4;
  if (lists.main != nullptr) pos = sqlPlanMarshalList(ctx_, lists.main, plan, plan, 0);
  if (!ctx_->ok()) return ctx_->status;
  const std::pair<SqlPlanLink*, uint32_t> extras[] = {
      {lists.first_extra, kReqFirstExtraWord}, {lists.second_extra, kReqSecondExtraWord},
      {lists.result, kReqResultListWord}};
  for (const auto& [list, word] : extras) {
    if (list == nullptr) continue;
    header[word / 4] = static_cast<uint32_t>(pos - plan);
    pos = sqlPlanMarshalList(ctx_, list, plan, pos, 0);
    if (!ctx_->ok()) return ctx_->status;
  }
  sqlPlanMarshalLinks(lists.main, ctx_, plan);

  // Constants: images of registers 0 to h.
  pos = sqlPlanAlign8(plan, pos);
  header[kReqConstantsWord / 4] = static_cast<uint32_t>(pos - plan);
  int32_t h = 0;
  for (int32_t r = 0; r <= static_cast<int32_t>(kWireRegisters) + 1; ++r) {
    if (ctx_->value(r) != nullptr) h = r;
  }
  if (h >= static_cast<int32_t>(kWireRegisters)) {
    refused_ = true;
    // Its own text: an earlier failure's must not show.
    return ctx_->status =
               KvSetErrorArgs(STS_KORVANE_STMT_TOO_COMPLEX, 1,
                              "more values than the 256 registers of a plan hold (long IN lists and "
                              "select lists take two each)");
  }
  const SqlWireOut wire{buffer_, plan + ctx_->request_limit, swap};
  uint8_t* images = pos;
  for (int32_t r = 0; r <= h; ++r) {
    const SqlValue* v = ctx_->value(r);
    uint8_t* next = nullptr;
    if (v != nullptr) {
      next = v->marshal(wire, pos);
    } else if (ctx_->checkLimit(plan, pos + kSqlValueImageSize)) {
      memset(pos, 0, kSqlValueImageSize);
      Put32(pos + 56, kEmptyRegisterType, swap);
      next = pos + kSqlValueImageSize;
    }
    if (next == nullptr) return ctx_->status = STS_KORVANE_STMT_TOO_COMPLEX;
    pos = next;
  }

  // Register tables.
  const uint32_t n = static_cast<uint32_t>(ctx_->output_count);
  if (!ctx_->checkLimit(plan, pos + kTablesFixedSize + 8 * n)) return ctx_->status;
  header[kReqTablesWord / 4] = static_cast<uint32_t>(pos - plan);
  for (uint32_t r = 0; r < kWireRegisters; ++r) Put32(pos + 4 * r, ctx_->words[r], swap);
  pos += kTableObjectWordsSize;
  memcpy(pos, ctx_->pending, kWireRegisters);
  memcpy(pos + kWireRegisters, ctx_->unbound, kWireRegisters);
  memcpy(pos + 2 * kWireRegisters, ctx_->last_element, kWireRegisters);
  pos += 3 * kWireRegisters;
  for (uint32_t i = 0; i < n; ++i) Put32(pos + 4 * i, static_cast<uint32_t>(ctx_->output_first[i]), swap);
  pos += 4 * n;
  for (uint32_t i = 0; i < n; ++i) Put32(pos + 4 * i, static_cast<uint32_t>(ctx_->output_second[i]), swap);
  pos += 4 * n;

  // Out-of-line data of the values.
  for (int32_t r = 0; r <= h; ++r) {
    const SqlValue* v = ctx_->value(r);
    if (v == nullptr) continue;
    pos = v->marshalData(wire, plan, images + kSqlValueImageSize * r, pos);
    if (pos == nullptr) return ctx_->status = STS_KORVANE_STMT_TOO_COMPLEX;
  }

  total_ = static_cast<uint32_t>(sqlPlanAlign8(buffer_, pos) - buffer_);
  header[kReqTotalSizeWord / 4] = total_;
  for (uint32_t w = 0; w < kReqHeaderWords; ++w) Put32(buffer_ + 4 * w, header[w], swap);
  buffer_[kReqResultTypeByte] = result_type;
  buffer_[kReqBlockFlagByte] = static_cast<uint8_t>(lists.block_flag);
  buffer_[kReqOptionByte] = ctx_->plan_option;
  buffer_[39] = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus SqlPlanRequest::encode(const SqlPlanLists& lists) {
  for (;;) {
    const KvStatus st = encodeOnce(lists);
    if (st != STS_KORVANE_STMT_TOO_COMPLEX) return st;
    // Constants beyond the wire's registers, or lists nested past the writer's bound, are
    // refused without growth.
    if (refused_ || ctx_->marshal_too_deep) return st;
    grow();
    if (buffer_ == nullptr) return ctx_->status = KvSetError(STS_KORVANE_MEMORYFAULT);
  }
}

KvStatus SqlPlanRequest::send(const SqlPlanLists& given, bool store_only, uint8_t** stored, uint32_t* stored_size) {
  SqlPlanLists lists = given;
  // Every AND left standing in a list is dissolved, so that nothing after it is lost.
  for (SqlPlanLink** list : {&lists.main, &lists.result, &lists.first_extra, &lists.second_extra}) {
    if (*list != nullptr) sqlPlanDissolveAnds(*list);
  }
  if (ctx_->client_list == given.result) ctx_->client_list = lists.result;
  if (ctx_->first_extra == given.first_extra) ctx_->first_extra = lists.first_extra;
  if (ctx_->second_extra == given.second_extra) ctx_->second_extra = lists.second_extra;
  KvStatus st = encode(lists);
  if (!KV_STS_SUCCESS(st)) return status_ = st;
  if (store_only) {
    auto* block = static_cast<uint8_t*>(malloc(total_));
    if (block == nullptr) return status_ = ctx_->status = KvSetError(STS_KORVANE_MEMORYFAULT);
    memcpy(block, buffer_, total_);
    if (stored != nullptr) *stored = block;
    else free(block);
    if (stored_size != nullptr) *stored_size = total_;
    return status_ = STS_KORVANE_SUCCESS;
  }
  if (lists.block_flag != 0) ctx_->server_may_change = true;
  st = exchange();
  if (!KV_STS_SUCCESS(st)) return status_ = ctx_->status = st;
  st = sqlDecodeReply(ctx_, ctx_->reply_length);
  // What the server changed in the transaction is what the transaction reads from now
  // on, through the cache too. (A run that failed left nothing changed.)
  if (KV_STS_SUCCESS(st) && ctx_->server_may_change && ctx_->connection() != nullptr) {
    st = ctx_->connection()->ReloadAfterServerChanges();
    if (!KV_STS_SUCCESS(st)) ctx_->fail(st);
  }
  return status_ = st;
}

KvStatus SqlPlanRequest::exchangeOne(const uint8_t* piece, uint32_t length, bool offer_room, int32_t* more) {
  const uint32_t room = offer_room ? std::min(payload_ - length, ctx_->reply_size - ctx_->reply_length) : 0;
  int32_t received = static_cast<int32_t>(room);
  int32_t count = 0;
  *more = 0;
  void* reply = offer_room ? ctx_->reply + ctx_->reply_length : nullptr;
  const KvStatus st = g_exchange(g_target, ctx_->connection(), piece, length, reply, &received, &count, more,
                                 ctx_->fetch_option);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!offer_room) return STS_KORVANE_SUCCESS;
  // The server cannot have written more than it was offered.
  if (received < 0 || static_cast<uint32_t>(received) > room) return KvSetError(STS_KORVANE_FAILURE);
  ctx_->reply_length += static_cast<uint32_t>(received);
  ctx_->server_count = count;
  return STS_KORVANE_SUCCESS;
}

KvStatus SqlPlanRequest::exchange() {
  uint32_t sent = 0;
  int32_t more = 0;
  while (sent < total_) {
    const uint32_t piece = std::min(payload_, total_ - sent);
    const bool offer = payload_ - piece >= kMinReplyRoom;
    KvStatus st = exchangeOne(buffer_ + sent, piece, offer, &more);
    if (!KV_STS_SUCCESS(st)) return st;
    sent += piece;
    if (sent == total_ && !offer) {
      const uint8_t one = 0;
      st = exchangeOne(&one, 1, true, &more);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  // The rest of a long reply: the header again, total size 40 and no constants.
  while (more != 0) {
    growReply();
    uint8_t header[kReqHeaderSize];
    memcpy(header, buffer_, kReqHeaderSize);
    Put32(header + kReqTotalSizeWord, kReqHeaderSize, ctx_->swap);
    Put32(header + kReqConstantsWord, 0, ctx_->swap);
    const KvStatus st = exchangeOne(header, kReqHeaderSize, true, &more);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}
