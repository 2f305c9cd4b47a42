// Parse-tree constants as value cells and back.
#include "kvsql/valuenode.h"

#include <memory>
#include <new>

namespace {

// Fills cell from a constant of a type that has a value; false for other types and when
// the cell's data cannot be had.
bool FillFromConstant(const SqlConstantPayload& c, SqlValue* cell) {
  switch (c.type) {
    case KV_NULL:
      cell->initNull();
      return true;
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
    case KV_BYTES:
      return KV_STS_SUCCESS(cell->initBytes(c.value.bytes, static_cast<uint32_t>(c.length), KV_BYTES));
    case KV_BOOLEAN:
      cell->initLong(c.value.integer, KV_BOOLEAN);
      return true;
    case KV_STRING:
      if (!KV_STS_SUCCESS(cell->initString(c.value.bytes, static_cast<uint32_t>(c.length), KV_STRING))) return false;
      cell->encoding = c.encoding != 0 ? c.encoding : kSqlEncoding8Bit;
      return true;
    case KV_DOUBLE:
      cell->initDouble(c.value.real, KV_DOUBLE);
      return true;
    case KV_DATE:
    case KV_TIMESTAMP:
      cell->initTimestamp({static_cast<uint32_t>(c.value.words[0]), static_cast<uint32_t>(c.value.words[1])}, c.type);
      return true;
    case KV_INTERVAL:
      cell->initInterval({c.value.words[0], c.value.words[1]}, KV_INTERVAL);
      return true;
    case KV_LONG:
      // A literal is a long, however small: INTEGER * 1000000000 is a long, as its column
      // says and as the server computes it (the value image carries no narrower type).
      cell->initLong(c.value.integer, KV_LONG);
      return true;
    case KV_NUMERIC:
      cell->initNumeric(c.value.numeric, KV_NUMERIC);
      return true;
    case kSqlIsNullOperand:
      cell->initNull();
      cell->setNullTest();
      return true;
    case kSqlClassReference:
      // The payload is what the server reads: a class named in a statement reaches it
      // by its identifier, not as object 0.
      cell->initOid(static_cast<KvOid>(c.value.integer));
      cell->payload.oid = static_cast<KvOid>(c.value.integer);
      return true;
    case kSqlUnknownTruth:
      cell->initNull();
      cell->setUnknown();
      return true;
    default:
      return false;
  }
}

// Writes a cast result back into the constant; false for a result the node cannot hold.
bool StoreBack(SqlStatementContext* ctx, const SqlValue& cell, SqlConstantPayload* c) {
  switch (cell.workingType) {
    case KV_LONG:
    case KV_BOOLEAN:
      c->value.integer = cell.payload.i64;
      return true;
    case KV_DOUBLE:
      c->value.real = cell.payload.f64;
      return true;
    case KV_NUMERIC:
      c->value.numeric = cell.payload.numeric;
      return true;
    case KV_TIMESTAMP:
      c->value.words[0] = static_cast<int32_t>(cell.payload.timestamp.minutes);
      c->value.words[1] = static_cast<int32_t>(cell.payload.timestamp.microseconds);
      return true;
    case KV_INTERVAL:
      c->value.words[0] = cell.payload.interval.minutes;
      c->value.words[1] = cell.payload.interval.microseconds;
      return true;
    case KV_STRING:
      c->value.bytes = sqlArenaBytes(ctx, static_cast<const char*>(cell.data), cell.byteLength);
      c->length = static_cast<int32_t>(cell.byteLength);
      c->encoding = cell.encoding;
      return true;
    case KV_NULL:
      return true;
    default:
      return false;
  }
}

}  // namespace

SqlValue* sqlValueFromNode(const SqlNode* node) {
  if (node == nullptr || node->kind != kSqlNodeConstant) return nullptr;
  std::unique_ptr<SqlValue> cell(new (std::nothrow) SqlValue());
  if (cell == nullptr || !FillFromConstant(node->constant, cell.get())) return nullptr;
  return cell.release();
}

KvStatus sqlConvertConstant(SqlStatementContext* ctx, SqlNode* node, int32_t target, int32_t precision,
                            int32_t scale) {
  if (node == nullptr || node->kind != kSqlNodeConstant) return STS_KORVANE_SUCCESS;
  const int32_t type = node->constant.type;
  if (type != KV_DOUBLE && type != KV_LONG && type != KV_NUMERIC) return STS_KORVANE_SUCCESS;
  std::unique_ptr<SqlValue> cell(sqlValueFromNode(node));
  if (cell == nullptr) return STS_KORVANE_MEMORYFAULT;
  // The cast reads its source before it writes the result, so one cell serves as both.
  const KvStatus st = sqlCast(cell.get(), target, precision, scale, cell.get());
  if (!KV_STS_SUCCESS(st)) return st;
  SqlConstantPayload converted = node->constant;
  if (!StoreBack(ctx, *cell, &converted)) return STS_KORVANE_INVALID_CAST;
  converted.type = cell->workingType == KV_NULL ? KV_NULL : sqlNormalizeType(target);
  node->constant = converted;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlStoreValueInConstant(SqlStatementContext* ctx, const SqlValue& cell, SqlNode* node) {
  SqlConstantPayload stored = node->constant;
  if (!StoreBack(ctx, cell, &stored)) return STS_KORVANE_INVALID_NUM_VALUE;
  stored.type = cell.workingType;
  if (cell.workingType == KV_TIMESTAMP && (node->constant.type == KV_DATE || node->constant.type == KV_TIMESTAMP)) {
    stored.type = node->constant.type;
  }
  node->kind = kSqlNodeConstant;
  node->constant = stored;
  return STS_KORVANE_SUCCESS;
}
