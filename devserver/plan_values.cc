#include "plan_values.h"

#include <cstring>

#include "kvbase/numeric.h"
#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"

using namespace sqlplan;

namespace kvs {

namespace {

constexpr uint32_t kPendingTable = kTableObjectWordsSize;
constexpr int32_t kNullStringHeader = -1;

template <typename T>
T Fixed(const std::string& body, bool foreign) {
  T v{};
  memcpy(&v, body.data(), sizeof v);
  if (foreign) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    if constexpr (sizeof(T) == 4) {
      uint32_t u;
      memcpy(&u, &v, 4);
      u = __builtin_bswap32(u);
      memcpy(&v, &u, 4);
    }
    if constexpr (sizeof(T) == 8) {
      uint64_t u;
      memcpy(&u, &v, 8);
      u = __builtin_bswap64(u);
      memcpy(&v, &u, 8);
    }
  }
  return v;
}

// Bytes a stored scalar of `type` takes; 0 for the variable-length ones.
size_t FixedSize(uint8_t type) {
  switch (type) {
    case sqltype::kChar:
    case sqltype::kByte:
    case sqltype::kBoolean:
      return 1;
    case sqltype::kShort:
      return 2;
    case sqltype::kInteger:
    case sqltype::kFloat:
      return 4;
    default:
      return 8;
  }
}

}  // namespace

KvStatus PlanRegisters::Load(const PlanReader& reader, const uint8_t* request, size_t size) {
  const PlanHeader& h = reader.header();
  const uint32_t images = (h.tables - h.constants) / kSqlValueImageSize;
  reader_ = &reader;
  cells_.clear();
  cells_.resize(kWireRegisters);
  images_.assign(kWireRegisters, nullptr);
  pending_.assign(kWireRegisters, 1);
  for (uint32_t r = 0; r < kWireRegisters; ++r) reader.Byte(h.tables + kPendingTable + r, &pending_[r]);
  const SqlWireIn wire{request, request + size, reader.swap()};
  for (uint32_t r = 0; r < images && r < kWireRegisters; ++r) {
    const uint8_t* image = reader.area() + h.constants + kSqlValueImageSize * r;
    uint32_t wire_type = 0;
    reader.UWord(h.constants + kSqlValueImageSize * r + 56, &wire_type);
    if (wire_type == kEmptyRegisterType) continue;
    auto cell = std::make_unique<SqlValue>();
    cell->registerNumber = static_cast<int32_t>(r);
    if (!KV_STS_SUCCESS(cell->unmarshal(wire, image, reader.area(), STS_KVS_SQLRUNTIMEERR))) {
      return Failure(STS_KVS_SQLRUNTIMEERR);
    }
    cells_[r] = std::move(cell);
    images_[r] = image;
  }
  return STS_SS_NORMAL;
}

KvStatus PlanRegisters::CopyConstant(uint32_t from, SqlValue* into) const {
  if (from >= images_.size() || images_[from] == nullptr) return Failure(STS_KVS_SQLRUNTIMEERR);
  const SqlWireIn wire{reader_->request(), reader_->request() + reader_->size(), reader_->swap()};
  into->setNull();
  into->declaredType = sqltype::kNone;
  return KV_STS_SUCCESS(into->unmarshal(wire, images_[from], reader_->area(), STS_KVS_SQLRUNTIMEERR))
             ? STS_SS_NORMAL
             : Failure(STS_KVS_SQLRUNTIMEERR);
}

SqlValue* PlanRegisters::ValueOrNew(uint32_t r) {
  if (r >= cells_.size()) return nullptr;
  if (!cells_[r]) {
    cells_[r] = std::make_unique<SqlValue>();
    cells_[r]->registerNumber = static_cast<int32_t>(r);
  }
  return cells_[r].get();
}

KvStatus StoredValueCell(const AttributeValue* value, bool foreign, uint8_t precision, uint8_t scale,
                         SqlValue* cell) {
  cell->setNull();
  if (value == nullptr || value->type == sqltype::kNull) return STS_SS_NORMAL;
  const uint8_t type = value->type;
  const std::string& body = value->body;
  cell->declaredType = type;
  if (type == sqltype::kString || type == sqltype::kText) {
    if (value->header == kNullStringHeader) return STS_SS_NORMAL;
    if (!KV_STS_SUCCESS(cell->initString(body.data(), static_cast<uint32_t>(body.size()), sqltype::kString))) {
      return Failure(STS_KVS_QUOTAEXCEEDED);
    }
    cell->declaredType = type;
    return STS_SS_NORMAL;
  }
  if (body.size() < FixedSize(type)) return Failure(STS_KVS_SQLRUNTIMEERR);
  switch (type) {
    case sqltype::kChar:
      if (!KV_STS_SUCCESS(cell->initString(body.data(), 1, sqltype::kString))) return Failure(STS_KVS_QUOTAEXCEEDED);
      cell->declaredType = type;
      return STS_SS_NORMAL;
    case sqltype::kBoolean:
      cell->initLong(body[0] != 0 ? 1 : 0, type);
      return STS_SS_NORMAL;
    case sqltype::kByte:
      cell->initLong(static_cast<uint8_t>(body[0]), type);
      return STS_SS_NORMAL;
    case sqltype::kShort:
      cell->initLong(Fixed<int16_t>(body, foreign), type);
      return STS_SS_NORMAL;
    case sqltype::kInteger:
      cell->initLong(Fixed<int32_t>(body, foreign), type);
      return STS_SS_NORMAL;
    case sqltype::kLong:
      cell->initLong(Fixed<int64_t>(body, foreign), type);
      return STS_SS_NORMAL;
    case sqltype::kFloat:
      cell->initDouble(Fixed<float>(body, foreign), type);
      return STS_SS_NORMAL;
    case sqltype::kDouble:
      cell->initDouble(Fixed<double>(body, foreign), type);
      return STS_SS_NORMAL;
    case sqltype::kTimestamp: {
      const kvs_timestamp t{Fixed<uint32_t>(body, foreign), Fixed<uint32_t>(body.substr(4), foreign)};
      cell->initTimestamp(t, type);
      return STS_SS_NORMAL;
    }
    case sqltype::kInterval: {
      const kvs_interval i{Fixed<int32_t>(body, foreign), Fixed<int32_t>(body.substr(4), foreign)};
      cell->initInterval(i, type);
      return STS_SS_NORMAL;
    }
    case sqltype::kNumeric: {
      KvNumeric n{};
      if (internal_to_numeric(&n, Fixed<int64_t>(body, foreign), precision, scale) != KVS_NUM_OK) {
        return Failure(STS_KVS_SQLRUNTIMEERR);
      }
      cell->initNumeric(n, type);
      return STS_SS_NORMAL;
    }
    default:
      return Failure(STS_KVS_SQLRUNTIMEERR);
  }
}

}  // namespace kvs
