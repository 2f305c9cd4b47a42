/*
 * Turns wire and stored bytes into the value cells a plan works on. Load reads a request's
 * constants into numbered registers and remembers where each image lies, so that CopyConstant can
 * decode the same image again and ValueOrNew can fill the gaps on demand. StoredValueCell does the
 * same for an attribute value from the store, in either byte order. It hands lists to ListCell,
 * which slices out the elements and sends each one back through StoredValueCell, so scalars and
 * list elements follow the same conversion rules. Malformed bytes end in a runtime error, a failed
 * allocation in a quota error.
 */
#include "plan_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "kvbase/numeric.h"
#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "wire_sections.h"

using namespace sqlplan;

namespace kvs {

namespace {

// The pending bytes, one per register, start right after the table object words.
constexpr uint32_t kPendingTable = kTableObjectWordsSize;
// Tells a null string from an empty one, since the body alone cannot.
constexpr int32_t kNullStringHeader = -1;

// The caller must have checked that the body holds sizeof(T) bytes; nothing is checked here. The
// bytes 00 00 00 05 read as foreign on a little-endian host load as 0x05000000 and swap to 5.
template <typename T>
T Fixed(const std::string& body, bool foreign) {
  T v{};
  memcpy(&v, body.data(), sizeof v);
  if (foreign) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    if constexpr (sizeof(T) == 4) {
      // The swap goes through an unsigned word by memcpy because T may be a float, where a cast
      // would convert the number instead of keeping its bits.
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
    case sqltype::kDate:
      return 4;
    // Long, double, timestamp, interval and numeric take 8 bytes. An unlisted type gets 8 too and
    // is refused later, by the default case of the caller's switch.
    default:
      return 8;
  }
}

// A list value's cell: its elements read one by one as scalars are, held as the client
// holds them (integers widened to 64 bits, floats to doubles, booleans as 32-bit words,
// times and intervals as their stored words, numerics as 24-byte numerics).
template <typename T>
KvStatus FillList(uint8_t type, uint32_t n, const std::function<KvStatus(uint32_t, SqlValue*)>& element,
                  T (*take)(const SqlValue&), SqlValue* cell) {
  // At least one element is allocated, because malloc(0) may return null and an empty list would
  // then look like a failed allocation.
  auto* array = static_cast<T*>(malloc(sizeof(T) * std::max<uint32_t>(1, n)));
  if (array == nullptr) return Failure(STS_KVS_QUOTAEXCEEDED);
  for (uint32_t i = 0; i < n; ++i) {
    SqlValue one;
    const KvStatus st = element(i, &one);
    if (!KV_STS_SUCCESS(st)) {
      free(array);
      return st;
    }
    array[i] = take(one);
  }
  // From here the cell owns the array; until this call, each way out has to free it.
  cell->initList(array, n, type, sizeof(T));
  return STS_SS_NORMAL;
}

// The body is a count, then for each element a length word and its bytes. The result is one block,
// pointers first and texts behind them, so that a single free releases it all.
KvStatus StringListCell(const AttributeValue& value, bool foreign, SqlValue* cell) {
  WireReader in(value.body, foreign);
  uint32_t n = 0;
  // Each element takes at least a length word, so a count above the body's size cannot be true.
  // Checking it first keeps a bad count from sizing the vector.
  if (!in.Word(&n) || n > value.body.size()) return Failure(STS_KVS_SQLRUNTIMEERR);
  std::vector<std::optional<std::string>> texts(n);
  size_t bytes = 0;
  for (auto& text : texts) {
    uint32_t length = 0;
    if (!in.Word(&length)) return Failure(STS_KVS_SQLRUNTIMEERR);
    if (static_cast<int32_t>(length) < 0) {  // a null element: one byte follows
      uint8_t ignored = 0;
      if (!in.Byte(&ignored)) return Failure(STS_KVS_SQLRUNTIMEERR);
      continue;
    }
    std::string bytes_of;
    if (!in.Bytes(length, &bytes_of)) return Failure(STS_KVS_SQLRUNTIMEERR);
    // Stored texts end in their terminator; the list holds them terminated once.
    while (!bytes_of.empty() && bytes_of.back() == '\0') bytes_of.pop_back();
    bytes += bytes_of.size() + 1;
    text = std::move(bytes_of);
  }
  // With 8-byte pointers, the list "x", "" takes 16 bytes of pointers and 3 of text, 19 in all.
  const size_t pointers = sizeof(char*) * std::max<uint32_t>(1, n);
  auto* block = static_cast<char**>(malloc(pointers + bytes));
  if (block == nullptr) return Failure(STS_KVS_QUOTAEXCEEDED);
  char* at = reinterpret_cast<char*>(block) + pointers;
  for (uint32_t i = 0; i < n; ++i) {
    block[i] = nullptr;
    // A null element keeps its null pointer, while an empty text points at a terminator of its
    // own.
    if (!texts[i]) continue;
    memcpy(at, texts[i]->data(), texts[i]->size());
    at[texts[i]->size()] = '\0';
    block[i] = at;
    at += texts[i]->size() + 1;
  }
  cell->initStringList(block, n, value.type);
  return STS_SS_NORMAL;
}

KvStatus ListCell(const AttributeValue& value, bool foreign, uint8_t precision, uint8_t scale,
                  const LargeValueReader& large, SqlValue* cell) {
  // A list's type code is one above that of its elements.
  const uint8_t scalar = static_cast<uint8_t>(value.type - 1);
  if (scalar == sqltype::kString) return StringListCell(value, foreign, cell);
  const uint32_t size = scalar == sqltype::kBoolean ? 1 : static_cast<uint32_t>(FixedSize(scalar));
  std::string area;
  uint32_t n = 0;
  // Dividing the area avoids the overflow that n * size could bring: 10 bytes of 4-byte elements
  // hold 2, so a count of 3 fails.
  if (!ListElements(value, foreign, large, size, &area, &n) || area.size() / size < n) {
    return Failure(STS_KVS_SQLRUNTIMEERR);
  }
  // Wraps one slice of the area as a scalar attribute value. The size check above keeps the slice
  // within the area for each i below n.
  const auto element = [&](uint32_t i, SqlValue* one) {
    AttributeValue e;
    e.type = scalar;
    e.body = area.substr(static_cast<size_t>(i) * size, size);
    e.header = static_cast<int32_t>(size);
    return StoredValueCell(&e, foreign, precision, scale, large, one);
  };
  switch (scalar) {
    case sqltype::kBoolean:
      return FillList<int32_t>(value.type, n, element, [](const SqlValue& v) { return static_cast<int32_t>(v.getLong()); }, cell);
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong:
      return FillList<int64_t>(value.type, n, element, [](const SqlValue& v) { return v.getLong(); }, cell);
    case sqltype::kFloat:
    case sqltype::kDouble:
      return FillList<double>(value.type, n, element, [](const SqlValue& v) { return v.getDouble(); }, cell);
    case sqltype::kDate:
    case sqltype::kTimestamp:
      return FillList<kvs_timestamp>(value.type, n, element, [](const SqlValue& v) { return v.payload.timestamp; }, cell);
    case sqltype::kInterval:
      return FillList<kvs_interval>(value.type, n, element, [](const SqlValue& v) { return v.payload.interval; }, cell);
    case sqltype::kNumeric:
      return FillList<KvNumeric>(value.type, n, element, [](const SqlValue& v) { return v.getNumeric(); }, cell);
    default:
      return Failure(STS_KVS_SQLRUNTIMEERR);
  }
}

}  // namespace

// The cells are decoded here, but reader_ and images_ keep pointing at the reader and into the
// request, so both must outlive the use of CopyConstant. On failure the registers before the bad
// one stay loaded.
KvStatus PlanRegisters::Load(const PlanReader& reader, const uint8_t* request, size_t size) {
  const PlanHeader& h = reader.header();
  // The images fill the space between the two offsets, so 192 bytes at 64 each make three
  // registers.
  const uint32_t images = (h.tables - h.constants) / kSqlValueImageSize;
  reader_ = &reader;
  // Destroys the cells of an earlier plan; pointers that ValueOrNew gave out before are invalid
  // from here on.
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
    // An empty register gets no cell and no image: ValueOrNew creates the cell when it is first
    // wanted, and CopyConstant refuses the register.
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

// Decodes the image anew instead of copying the cell, so the result is the constant as sent even
// if the register's cell has changed since.
KvStatus PlanRegisters::CopyConstant(uint32_t from, SqlValue* into) const {
  if (from >= images_.size() || images_[from] == nullptr) return Failure(STS_KVS_SQLRUNTIMEERR);
  const SqlWireIn wire{reader_->request(), reader_->request() + reader_->size(), reader_->swap()};
  // The target may hold an earlier value, so its value and declared type are cleared before
  // decoding.
  into->setNull();
  into->declaredType = sqltype::kNone;
  return KV_STS_SUCCESS(into->unmarshal(wire, images_[from], reader_->area(), STS_KVS_SQLRUNTIMEERR))
             ? STS_SS_NORMAL
             : Failure(STS_KVS_SQLRUNTIMEERR);
}

// Returns null only for a number outside the register range. The cell stays owned by the
// registers.
SqlValue* PlanRegisters::ValueOrNew(uint32_t r) {
  if (r >= cells_.size()) return nullptr;
  if (!cells_[r]) {
    cells_[r] = std::make_unique<SqlValue>();
    cells_[r]->registerNumber = static_cast<int32_t>(r);
  }
  return cells_[r].get();
}

KvStatus StoredValueCell(const AttributeValue* value, bool foreign, uint8_t precision, uint8_t scale,
                         const LargeValueReader& large, SqlValue* cell) {
  // Starting from null means that a missing value or a null type needs no further work.
  cell->setNull();
  if (value == nullptr || value->type == sqltype::kNull) return STS_SS_NORMAL;
  const uint8_t type = value->type;
  if (sqltype::IsList(type)) return ListCell(*value, foreign, precision, scale, large, cell);
  const std::string& body = value->body;
  cell->declaredType = type;
  if (type == sqltype::kString || type == sqltype::kText) {
    // The declared type is already set, so a null string still says which type it is null of.
    if (value->header == kNullStringHeader) return STS_SS_NORMAL;
    if (!KV_STS_SUCCESS(cell->initString(body.data(), static_cast<uint32_t>(body.size()), sqltype::kString))) {
      return Failure(STS_KVS_QUOTAEXCEEDED);
    }
    // The text was stored as a plain string; this restores kText where that was the attribute's
    // type.
    cell->declaredType = type;
    return STS_SS_NORMAL;
  }
  // This one check covers all the Fixed calls below, including those that read a second word at
  // offset 4.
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
      // Bytes are unsigned: 0xFF becomes 255, not -1.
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
    case sqltype::kDate:  // the minutes of its day's start
      cell->initTimestamp(kvs_timestamp{Fixed<uint32_t>(body, foreign), 0}, type);
      return STS_SS_NORMAL;
    case sqltype::kTimestamp: {
      // The two words are swapped one by one. Swapping all eight bytes together would also
      // exchange the first word with the second.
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
      // The stored 64-bit integer carries no scale of its own, so precision and scale must come
      // from the caller; the other scalar types ignore them.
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
