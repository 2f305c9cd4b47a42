// Decoding of a plan reply and the mapping of the server's failures to client messages.
// Every read is bounded by the bytes received.
#include <cstdio>
#include <cstring>
#include <string>

#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "kvsql/plan_request.h"
#include "kvsql/sqlerrors.h"

using namespace sqlplan;

namespace {

constexpr uint32_t kNameRoom = 256;
constexpr size_t kAbortTextLimit = 512;

// Copied with memcpy because a field of the reply need not be aligned. With swap set, the bytes 00
// 00 00 28 read on a little-endian machine as 0x28000000 become 0x28, that is 40.
uint32_t Read32(const uint8_t* at, bool swap) {
  uint32_t v;
  memcpy(&v, at, 4);
  return swap ? __builtin_bswap32(v) : v;
}

uint16_t Read16(const uint8_t* at, bool swap) {
  uint16_t v;
  memcpy(&v, at, 2);
  return swap ? __builtin_bswap16(v) : v;
}

// A text of the reply from `start`, ended by a zero, by `room` bytes or by the bytes
// received, whichever comes first.
std::string ReplyText(const SqlExecContext* ctx, uint32_t start, uint32_t room) {
  // Besides giving an empty text for a start beyond the reply, this test keeps the unsigned
  // subtraction below from wrapping to a huge limit.
  if (start >= ctx->reply_length) return {};
  // With 600 bytes received, start 500 and room 256, at most 100 bytes are scanned. A room of
  // UINT32_MAX leaves the received length as the only bound.
  const uint32_t limit = std::min(ctx->reply_length - start, room);
  const char* text = reinterpret_cast<const char*>(ctx->reply + start);
  return std::string(text, strnlen(text, limit));
}

// "KvName" of an object, "" when it cannot be read.
std::string NameOf(KvContext* connection, KvOid oid) {
  if (connection == nullptr || oid == 0) return {};
  char name[kNameRoom + 1] = {};
  KvType type = 0;
  KvSize rank = 0;
  KvSize size = kNameRoom;
  int is_default = 0;
  // The lookup may set an error of its own, so the whole state is copied and put back: a name that
  // cannot be read only leaves a gap in the message being built.
  const KvErrorState saved = *KvErrorStateGet();
  const KvStatus st = KvCtxGetValue(connection, oid, "KvName", &type, name, &rank, &size, &is_default);
  *KvErrorStateGet() = saved;
  if (!KV_STS_SUCCESS(st)) return {};
  // The array has one byte more than the room offered, so a name that fills all 256 bytes still
  // gets its end.
  name[kNameRoom] = '\0';
  return name;
}

std::string HexText(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string LocationText(SqlExecContext* ctx) {
  char line[64];
  uint32_t methods = 0;
  while (methods < kErrorTraceWords && ctx->error_block[methods] != 0) ++methods;
  if (methods == 0) {
    snprintf(line, sizeof line, ",\nat line %d in the block statement", ctx->error_line);
    return line;
  }
  snprintf(line, sizeof line, ",\nat line %d,", ctx->error_line);
  std::string text = line;
  for (uint32_t i = 0; i < methods; ++i) {
    const KvOid method = ctx->error_block[i];
    text += "\n   at " + NameOf(ctx->connection(), method) + " (" + HexText(method) + ")";
  }
  return text;
}

bool Is(KvStatus status, KvStatus code) { return sqlSameCode(status, code); }

// The client's code for a server code, with its message formatted.
KvStatus MapCode(SqlExecContext* ctx, KvStatus server, const std::string& location) {
  KvContext* c = ctx->connection();
  // What a word means depends on the server code: word 0 starts the method trace for LocationText,
  // names the holder of a refused variable below, and is the exception number in
  // sqlMapServerError.
  const uint32_t* block = ctx->error_block;
  const KvOid object = block[kErrorObjectWord];
  const KvOid property = block[kErrorPropertyWord];
  const int32_t count = static_cast<int32_t>(block[kErrorCountWord]);
  if (Is(server, STS_KVS_SQLOUTOFBOUNDS)) return KvSetErrorArgs(STS_KORVANE_ARG_OUTOFBOUND, 1, location.c_str());
  if (Is(server, STS_KVS_SQLNULLOBJECT)) return KvSetErrorArgs(STS_KORVANE_NULL_OBJECT, 1, location.c_str());
  if (Is(server, STS_KVS_NOOBJSELECTED)) return KvSetErrorArgs(STS_KORVANE_NO_OBJ_SELECTED, 1, location.c_str());
  if (Is(server, STS_KVS_TOOMANYOBJS)) return KvSetError(STS_KORVANE_TOO_MANY_OBJS);
  if (Is(server, STS_KVS_INVREPLSTATE)) return KvSetError(STS_KORVANE_INVREPLSTATE);
  // The number before the arguments must match how many follow. A temporary string lives until the
  // end of the full expression, so its c_str() is good for the duration of the call but must not
  // be kept.
  if (Is(server, STS_KVS_KEYEXISTS)) return KvSetErrorArgs(STS_KORVANE_EPKEYEXISTS, 1, NameOf(c, property).c_str());
  if (Is(server, STS_KVS_IDXKEYEXISTS)) {
    return KvSetErrorArgs(STS_KORVANE_INDEXKEYEXISTS, 1, NameOf(c, property).c_str());
  }
  if (Is(server, STS_KVS_INVDUPLICATE)) {
    return KvSetErrorArgs(STS_KORVANE_ALREADYSUCC, 1, HexText(block[kErrorSecondObjectWord]).c_str());
  }
  if (Is(server, STS_KVS_INVKEYLEN)) return KvSetError(STS_KORVANE_INVALKEYLEN);
  // The object goes in as a number here, whereas the other messages take it as hex text; the
  // argument's type has to fit the message.
  if (Is(server, STS_KVS_OBJNOTFOUND)) return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, object);
  if (Is(server, STS_KVS_NONULLVALUE)) {
    return KvSetErrorArgs(STS_KORVANE_NONULLVALUE, 2, NameOf(c, property).c_str(), HexText(object).c_str());
  }
  if (Is(server, STS_KVS_INVNUMSUCCS)) {
    return KvSetErrorArgs(STS_KORVANE_INVALSUCCSNB, 3, count, NameOf(c, property).c_str(), HexText(object).c_str());
  }
  if (Is(server, STS_KVS_INVALATTSIZE)) {
    if (property == 0) {
      // A sized variable of a body refused the text: the method (or the block) holds it.
      const KvOid method = block[0];
      const std::string owner = method != 0 ? "<method \"" + NameOf(c, method) + "\">" : "<block statement>";
      return KvSetErrorArgs(STS_KORVANE_INVALATTSIZE, 3, count, "<variable>", owner.c_str());
    }
    return KvSetErrorArgs(STS_KORVANE_INVALATTSIZE, 3, count, NameOf(c, property).c_str(), HexText(object).c_str());
  }
  // These codes are compared as whole values, not through sqlSameCode as above. A code that
  // matches nothing ends as the general FAILURE.
  switch (server) {
    case kEvalInvalidInterval:
      return KvSetError(STS_KORVANE_INVALID_TIMEINTERVAL);
    case kEvalInvalidTimestamp:
      return KvSetError(STS_KORVANE_INVALID_TIMESTAMP);
    case kEvalDivisionByZero:
    case kEvalNumericDivisionByZero:
      return KvSetError(STS_KORVANE_DIVISION_BY_ZERO);
    case kEvalNumericOverflow:
    case kEvalNumericOverflow2:
      return KvSetError(STS_KORVANE_NUMERICOVERFLOW);
    case kEvalInvalidNumber:
      return KvSetError(STS_KORVANE_INVALNUMFORMAT);
    case kEvalNullPointer:
      return KvSetError(STS_KORVANE_NULLPOINTER);
    default:
      return KvSetError(STS_KORVANE_FAILURE);
  }
}

// The connection keeps what the error block names: object, property and line.
void KeepFaultOnConnection(SqlExecContext* ctx) {
  KvContext* c = ctx->connection();
  if (c == nullptr) return;
  c->sql_fault_object_ = ctx->error_block[kErrorObjectWord];
  c->sql_fault_property_ = ctx->error_block[kErrorPropertyWord];
  c->sql_fault_line_ = ctx->error_line;
}

}  // namespace

// Expects error_block and error_line to be filled from the reply already. The result is both
// returned and recorded in ctx. location stays empty for a user exception and for INVNUMSUCCS, and
// so does the second argument of an abort message.
KvStatus sqlMapServerError(SqlExecContext* ctx, KvStatus server, bool aborted) {
  KvStatus code;
  std::string location;
  if (Is(server, STS_KVS_SQLUSREXCEPTION)) {
    // The texts are read from the reply itself, since the words in error_block may have had their
    // bytes swapped.
    const uint32_t base = kReplyErrorBlock;
    ctx->has_exception = true;
    ctx->exception_number = static_cast<int32_t>(ctx->error_block[0]);
    ctx->exception_name = ReplyText(ctx, base + kExceptionNameOffset, kExceptionNameRoom);
    // The flag keeps an exception without a message distinct from one whose message is empty.
    ctx->has_exception_message = ctx->error_block[1] != 0;
    ctx->exception_message =
        ctx->has_exception_message ? ReplyText(ctx, base + kExceptionMessageOffset, UINT32_MAX) : std::string();
    // For an exception the words are no object ids. They are cleared once the number and the flag
    // have been read, and before KeepFaultOnConnection would store them as object and property.
    memset(ctx->error_block, 0, sizeof ctx->error_block);
    ctx->error_line = 0;
    KvErrorStateGet()->invalid_object = 0;
    KeepFaultOnConnection(ctx);
    code = KvSetErrorArgs(STS_KORVANE_USER_EXCEPTION, 2, ctx->exception_name.c_str(),
                          ctx->exception_message.c_str());
  } else {
    // Set before the names are looked up: NameOf restores the state it copied, so this object
    // survives the lookups.
    KvErrorStateGet()->invalid_object = ctx->error_block[kErrorObjectWord];
    KeepFaultOnConnection(ctx);
    if (!Is(server, STS_KVS_INVNUMSUCCS)) location = LocationText(ctx);
    code = MapCode(ctx, server, location);
  }
  if (aborted) {
    // The first failure's message is copied before KvSetErrorArgs replaces it. After an abort the
    // caller sees PSMABORT as the code, and the original failure only as text, cut to 512 bytes.
    std::string text(KvError());
    if (text.size() > kAbortTextLimit) text.resize(kAbortTextLimit);
    code = KvSetErrorArgs(STS_KORVANE_PSMABORT, 2, text.c_str(), location.c_str());
  }
  ctx->fail(code);
  return code;
}

namespace {

// Reads image i of the value area into v; FAILURE when it lies outside the reply.
KvStatus ReadImage(SqlExecContext* ctx, uint32_t i, SqlValue* v) {
  // Computed in 64 bits so that a large i cannot wrap around and pass the bounds test below.
  const uint64_t at = kReplyValues + uint64_t{kSqlValueImageSize} * i;
  if (at + kSqlValueImageSize > ctx->reply_length) return KvSetError(STS_KORVANE_FAILURE);
  // The test above covers only the fixed image; wire also hands unmarshal the end of the received
  // bytes, for data the image refers to.
  const SqlWireIn wire{ctx->reply, ctx->reply + ctx->reply_length, ctx->swap};
  const KvStatus st = v->unmarshal(wire, ctx->reply + at, ctx->reply + kReplyValues, STS_KORVANE_FAILURE);
  return KV_STS_SUCCESS(st) ? st : KvSetError(st);
}

}  // namespace

// length must equal ctx->reply_length: the header and error block are checked against length,
// while ReadImage and ReplyText go by the context's field.
KvStatus sqlDecodeReply(SqlExecContext* ctx, uint32_t length) {
  if (length < kReplyHeaderSize || ctx->reply == nullptr) {
    ctx->fail(KvSetError(STS_KORVANE_FAILURE));
    return ctx->status;
  }
  const bool swap = ctx->swap;
  const uint8_t* reply = ctx->reply;
  const int32_t kind = static_cast<int32_t>(Read32(reply + kReplyKindWord, swap));
  const KvStatus server = Read32(reply + kReplyStatusWord, swap);
  const uint32_t rows = kind == kReplyKindValueSet ? Read32(reply + kReplyRowCountWord, swap)
                                                   : Read32(reply + kReplyRowCountWord, false);
  const bool aborted = reply[kReplyAbortedByte] != 0;
  // Done before the status is examined, so the cache is emptied after an abort even if the rest of
  // the reply turns out to be broken.
  if (aborted && ctx->connection() != nullptr) ctx->connection()->FlushCache();

  if (!KV_STS_SUCCESS(server)) {
    // The error block, as far as it was received; a block cut short is a broken reply.
    if (length < kReplyErrorBlock + kErrorBlockSize) {
      ctx->fail(KvSetError(STS_KORVANE_FAILURE));
      return ctx->status;
    }
    const uint8_t* block = reply + kReplyErrorBlock;
    for (uint32_t w = 0; w < kErrorBlockSize / 4; ++w) {
      // Only the first 20 words, bytes 0 to 79, are converted; the later ones keep the byte order
      // they arrived in.
      ctx->error_block[w] = w < 20 ? Read32(block + 4 * w, swap) : Read32(block + 4 * w, false);
    }
    ctx->error_line = Read16(block + kErrorLineOffset, swap);
    return sqlMapServerError(ctx, server, aborted);
  }

  KvStatus st = STS_KORVANE_SUCCESS;
  // The context decides where the values go, in this order: a single result value, then the output
  // registers of a value set, and otherwise a list of object ids.
  if (ctx->result_value != nullptr) {
    st = ReadImage(ctx, 0, ctx->result_value);
    if (KV_STS_SUCCESS(st) && ctx->result_value->workingType == sqltype::kOidList && ctx->statement() != nullptr) {
      // A selection's class: a block's declared return class, else the statement's.
      ctx->result_value->object =
          ctx->kind == kKindBlock && ctx->class_searched != 0 ? ctx->class_searched : ctx->statement()->ClassOid();
    }
  } else if (ctx->second_extra != nullptr || ctx->value_set_rows) {
    ctx->value_set_rows = true;
    ctx->row_count = static_cast<int32_t>(rows);
    const uint32_t n = static_cast<uint32_t>(ctx->output_count);
    for (uint32_t i = 0; i < n && KV_STS_SUCCESS(st); ++i) {
      SqlValue* first = ctx->valueOrNew(ctx->output_first[i]);
      SqlValue* second = ctx->valueOrNew(ctx->output_second[i]);
      if (first == nullptr || second == nullptr) {
        st = KvSetError(STS_KORVANE_FAILURE);
        break;
      }
      st = ReadImage(ctx, i, first);
      // The second registers' images follow all the first ones: with n = 3, images 0 to 2 fill
      // output_first and 3 to 5 fill output_second.
      if (KV_STS_SUCCESS(st)) st = ReadImage(ctx, n + i, second);
    }
    // A received count above INT32_MAX, such as 0x80000000, turns negative in the cast and is
    // refused here.
    if (ctx->row_count < 0) st = KvSetError(STS_KORVANE_FAILURE);
  } else {
    SqlValue ids;
    st = ReadImage(ctx, 0, &ids);
    // An image of another type, or a list without data, collects nothing and still counts as
    // success.
    if (KV_STS_SUCCESS(st) && ids.workingType == sqltype::kOidList && ids.data != nullptr) {
      ctx->collectObjects(static_cast<int32_t>(ids.wireCount), static_cast<const KvOid*>(ids.data));
    }
  }
  if (!KV_STS_SUCCESS(st)) ctx->fail(st);
  return ctx->status;
}
