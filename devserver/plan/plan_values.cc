/*
 * Turns stored attribute values and the constants of a plan into SqlValue cells, and holds the
 * cells of a plan's registers. StoredValueCell decodes one stored value; for a list it goes
 * through ListCell, which decodes each element to a cell of its own and has ListOfValues pack them
 * into one list cell. PlanRegisters::Load fills the registers from the request's value images and
 * keeps pointers into the request and to the reader, so both must outlive the registers. Failed
 * allocations answer QUOTAEXCEEDED and malformed data SQLRUNTIMEERR.
 */
#include "plan_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kvbase/numeric.h"
#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/planfunctions.h"
#include "wire_sections.h"

using namespace sqlplan;

namespace kvs {

namespace {

// The pending flags are the first byte table after the object words.
constexpr uint32_t kPendingTable = kTableObjectWordsSize;

// Reads a number from the front of a stored body, which must hold at least sizeof(T) bytes:
// nothing is checked here. The copy by memcpy allows for bodies at unaligned addresses.
template <typename T>
T Fixed(std::string_view body, bool foreign) {
  T v{};
  memcpy(&v, body.data(), sizeof v);
  if (foreign) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    // The swap is done on an unsigned integer copy of the bytes, since T may be a float here or a
    // double below, whose value must not be converted on the way.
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
    case sqltype::kDate:
      return 4;
    // Long, double, timestamp, interval and numeric values take 8 bytes. Types that
    // StoredValueCell does not know also land here, and its own switch then rejects them.
    default:
      return 8;
  }
}

// Packs the values into one array of T, using `take` to read each cell. The list is tagged with
// the type the caller gave, which may differ from the type that chose T.
template <typename T>
KvStatus FillList(int32_t type, const std::vector<const SqlValue*>& values, T (*take)(const SqlValue&),
                  SqlValue* list) {
  const size_t n = values.size();
  // An empty list still asks for one element: calloc may answer null for zero bytes, which would
  // pass for running out of memory.
  auto* array = static_cast<T*>(calloc(std::max<size_t>(1, n), sizeof(T)));
  if (array == nullptr) return Failure(STS_KVS_QUOTAEXCEEDED);
  for (size_t i = 0; i < n; ++i) {
    // A missing or NULL element keeps the zero that calloc put there, so the positions of the
    // others do not shift.
    if (values[i] != nullptr && values[i]->workingType != sqltype::kNull) array[i] = take(*values[i]);
  }
  list->initList(array, static_cast<uint32_t>(n), type, sizeof(T));
  return STS_SS_NORMAL;
}

// Builds one block holding the pointer table and, behind it, the texts. With 8-byte pointers,
// "ab", NULL and "c" take 24 bytes of pointers and 3 + 2 of text: the first pointer leads to byte
// 24, the second is null, the third leads to byte 27. Values that are not texts become null
// pointers.
KvStatus FillStringList(int32_t type, const std::vector<const SqlValue*>& values, SqlValue* list) {
  const size_t n = values.size();
  const auto text = [&](size_t i) {
    return values[i] != nullptr && values[i]->kind() == sqltype::kString && values[i]->textBytes() != nullptr;
  };
  // A list of UTF-16 texts ends each with a zero unit, and says its encoding: its
  // elements are found by their terminators.
  bool wide = false;
  for (size_t i = 0; i < n; ++i) wide = wide || (text(i) && values[i]->encoding == sqltype::kEncodingUtf16);
  const size_t zeros = wide ? 2 : 1;
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) bytes += text(i) ? values[i]->byteLength + zeros : 0;
  const size_t pointers = sizeof(char*) * std::max<size_t>(1, n);
  auto* block = static_cast<char**>(malloc(pointers + bytes + 1));
  if (block == nullptr) return Failure(STS_KVS_QUOTAEXCEEDED);
  char* at = reinterpret_cast<char*>(block) + pointers;
  for (size_t i = 0; i < n; ++i) {
    block[i] = nullptr;
    if (!text(i)) continue;
    memcpy(at, values[i]->textBytes(), values[i]->byteLength);
    memset(at + values[i]->byteLength, 0, zeros);
    block[i] = at;
    at += values[i]->byteLength + zeros;
  }
  list->initStringList(block, static_cast<uint32_t>(n), type);
  if (wide) list->encoding = sqltype::kEncodingUtf16;
  return STS_SS_NORMAL;
}

// The cells of a stored string list's elements (a null element a NULL cell).
KvStatus StringElements(const AttributeView& value, bool foreign, std::vector<std::unique_ptr<SqlValue>>* cells) {
  WireReader in(value.body, foreign);
  uint32_t n = 0;
  // Each element takes at least a length word, so a count above the body's size in bytes cannot be
  // right.
  if (!in.Word(&n) || n > value.body.size()) return Failure(STS_KVS_SQLRUNTIMEERR);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t length = 0;
    auto cell = std::make_unique<SqlValue>();
    if (!in.Word(&length)) return Failure(STS_KVS_SQLRUNTIMEERR);
    // A length with its top bit set marks a null element. Its cell is added without a value, so
    // the count and order of elements stay as stored.
    if (static_cast<int32_t>(length) < 0) {  // a null element: one byte follows
      uint8_t ignored = 0;
      if (!in.Byte(&ignored)) return Failure(STS_KVS_SQLRUNTIMEERR);
    } else {
      std::string bytes;
      if (!in.Bytes(length, &bytes)) return Failure(STS_KVS_SQLRUNTIMEERR);
      // Stored texts end in their terminator.
      while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
      if (!KV_STS_SUCCESS(cell->setString(bytes.data(), static_cast<uint32_t>(bytes.size())))) {
        return Failure(STS_KVS_QUOTAEXCEEDED);
      }
    }
    cells->push_back(std::move(cell));
  }
  return STS_SS_NORMAL;
}

KvStatus ListCell(const AttributeView& value, bool foreign, uint8_t precision, uint8_t scale,
                  const LargeValueReader& large, SqlValue* cell) {
  // A list type's number is one above that of its element type.
  const uint8_t scalar = static_cast<uint8_t>(value.type - 1);
  std::vector<std::unique_ptr<SqlValue>> cells;
  if (scalar == sqltype::kString) {
    const KvStatus st = StringElements(value, foreign, &cells);
    if (!KV_STS_SUCCESS(st)) return st;
  } else {
    const uint32_t size = scalar == sqltype::kBoolean ? 1 : static_cast<uint32_t>(FixedSize(scalar));
    std::string area;
    uint32_t n = 0;
    // Dividing the area by the element size, instead of multiplying the count, leaves no product
    // to overflow.
    if (!ListElements(value.body, foreign, large, size, &area, &n) || area.size() / size < n) {
      return Failure(STS_KVS_SQLRUNTIMEERR);
    }
    // Each element is decoded as if it were a stored value of its own, through a view into `area`:
    // with 8-byte elements, element 2 is bytes 16 to 23.
    for (uint32_t i = 0; i < n; ++i) {
      AttributeView e;
      e.type = scalar;
      e.body = std::string_view(area).substr(static_cast<size_t>(i) * size, size);
      e.header = static_cast<int32_t>(size);
      cells.push_back(std::make_unique<SqlValue>());
      const KvStatus st = StoredValueCell(&e, foreign, precision, scale, large, cells.back().get());
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  std::vector<const SqlValue*> values;
  // These pointers are borrowed from `cells`, which must stay alive until ListOfValues has read
  // them.
  for (const auto& one : cells) values.push_back(one.get());
  return ListOfValues(value.type, values, cell);
}

}  // namespace

// The object id in the payload wins over the one in the cell's object field, which serves when the
// payload holds 0. A null pointer or a cell of another type gives 0.
uint32_t HeldObject(const SqlValue* v) {
  if (v == nullptr || v->workingType != sqltype::kOid) return 0;
  return v->payload.oid != 0 ? v->payload.oid : v->object;
}

void SetObjectValue(SqlValue* cell, uint32_t oid, uint32_t reg) {
  cell->initOid(oid, static_cast<int32_t>(reg));
  // Setting the payload here makes HeldObject find the id there, whatever initOid leaves in it.
  cell->payload.oid = oid;
}

KvStatus ListOfValues(int32_t type, const std::vector<const SqlValue*>& values, SqlValue* list) {
  // The normalized type picks the width of the elements, while the list keeps the type as given.
  // Booleans are stored as 32-bit integers of 0 or 1.
  switch (sqltype::Normalize(type)) {
    case sqltype::kBooleanList:
      return FillList<int32_t>(type, values, [](const SqlValue& v) { return v.getLong() != 0 ? 1 : 0; }, list);
    case sqltype::kLongList:
      return FillList<int64_t>(type, values, [](const SqlValue& v) { return v.getLong(); }, list);
    case sqltype::kDoubleList:
      return FillList<double>(type, values, [](const SqlValue& v) { return v.getDouble(); }, list);
    case sqltype::kTimestampList:
      return FillList<kvs_timestamp>(type, values, [](const SqlValue& v) { return v.payload.timestamp; }, list);
    case sqltype::kIntervalList:
      return FillList<kvs_interval>(type, values, [](const SqlValue& v) { return v.payload.interval; }, list);
    case sqltype::kNumericList:
      return FillList<KvNumeric>(type, values, [](const SqlValue& v) { return v.getNumeric(); }, list);
    case sqltype::kStringList:
      return FillStringList(type, values, list);
    case sqltype::kOidList: {
      std::vector<KvOid> ids;
      for (const SqlValue* v : values) {
        // An element that holds no object goes in as id 0 and is not dropped.
        ids.push_back(HeldObject(v));
      }
      sqlStoreObjectIds(list, ids);
      // CopyValue tells lists of objects from other lists by this working type.
      list->workingType = sqltype::kOidList;
      return STS_SS_NORMAL;
    }
    default:
      return Failure(STS_KVS_SQLRUNTIMEERR);
  }
}

KvStatus PlanRegisters::Load(const PlanReader& reader, const uint8_t* request, size_t size) {
  const PlanHeader& h = reader.header();
  // The images fill the space from the constants to the tables. ReadHeader has made sure that the
  // tables do not come first, so the subtraction cannot wrap.
  const uint32_t images = (h.tables - h.constants) / kSqlValueImageSize;
  reader_ = &reader;
  cells_.clear();
  cells_.resize(kWireRegisters);
  images_.assign(kWireRegisters, nullptr);
  // Registers count as pending unless the request's table says otherwise.
  pending_.assign(kWireRegisters, 1);
  for (uint32_t r = 0; r < kWireRegisters; ++r) reader.Byte(h.tables + kPendingTable + r, &pending_[r]);
  const SqlWireIn wire{request, request + size, reader.swap()};
  for (uint32_t r = 0; r < images && r < kWireRegisters; ++r) {
    const uint8_t* image = reader.area() + h.constants + kSqlValueImageSize * r;
    uint32_t wire_type = 0;
    reader.UWord(h.constants + kSqlValueImageSize * r + 56, &wire_type);
    // An empty register keeps a null cell and a null image: ValueOrNew makes its cell on first
    // use, and CopyConstant fails for it.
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

// Decodes the register's image from the request again instead of copying its cell, so the caller
// gets the constant as it was sent even if the register has changed since.
KvStatus PlanRegisters::CopyConstant(uint32_t from, SqlValue* into) const {
  if (from >= images_.size() || images_[from] == nullptr) return Failure(STS_KVS_SQLRUNTIMEERR);
  const SqlWireIn wire{reader_->request(), reader_->request() + reader_->size(), reader_->swap()};
  into->setNull();
  into->declaredType = sqltype::kNone;
  return KV_STS_SUCCESS(into->unmarshal(wire, images_[from], reader_->area(), STS_KVS_SQLRUNTIMEERR))
             ? STS_SS_NORMAL
             : Failure(STS_KVS_SQLRUNTIMEERR);
}

// Gives null for a register number out of range; otherwise the cell is made on first use and
// carries its register's number.
SqlValue* PlanRegisters::ValueOrNew(uint32_t r) {
  if (r >= cells_.size()) return nullptr;
  if (!cells_[r]) {
    cells_[r] = std::make_unique<SqlValue>();
    cells_[r]->registerNumber = static_cast<int32_t>(r);
  }
  return cells_[r].get();
}

bool CopyValue(SqlValue* to, const SqlValue* from) {
  // Lists of object ids must be caught before the general list test, as they are copied through
  // their ids and bring the object field along. A null `from` falls through to the scalar copy.
  if (from != nullptr && from->workingType == sqltype::kOidList) {
    sqlStoreObjectIds(to, sqlObjectIds(from));
    to->object = from->object;
    return true;
  }
  if (from != nullptr && sqltype::IsList(from->workingType)) return sqlCopyList(to, from);
  return sqlCopyScalar(to, from);
}

// Moves the cell out, so a pointer got earlier from ValueOrNew now leads to the taken cell, which
// the caller owns. The register gets a fresh cell at once, and an in-range register never gives
// null.
std::unique_ptr<SqlValue> PlanRegisters::Take(uint32_t r) {
  if (r >= cells_.size()) return nullptr;
  std::unique_ptr<SqlValue> taken = std::move(cells_[r]);
  if (!taken) taken = std::make_unique<SqlValue>();
  ValueOrNew(r);
  return taken;
}

KvStatus StoredValueCell(const AttributeView* value, bool foreign, uint8_t precision, uint8_t scale,
                         const LargeValueReader& large, SqlValue* cell) {
  // The cell is emptied first, so the early returns for a missing value, a stored NULL and a null
  // string all leave NULL.
  cell->setNull();
  if (value == nullptr || value->type == sqltype::kNull) return STS_SS_NORMAL;
  const uint8_t type = value->type;
  if (sqltype::IsList(type)) return ListCell(*value, foreign, precision, scale, large, cell);
  const std::string_view body = value->body;
  cell->declaredType = type;
  if (type == sqltype::kString || type == sqltype::kText) {
    // The header, not the length, marks a null string: an empty body with another header is an
    // empty text.
    if (value->header == kNullStringHeader) return STS_SS_NORMAL;
    if (!KV_STS_SUCCESS(cell->initString(body.data(), static_cast<uint32_t>(body.size()), sqltype::kString))) {
      return Failure(STS_KVS_QUOTAEXCEEDED);
    }
    // The text was set up as a plain string, so the stored type is put back for values such as
    // kText.
    cell->declaredType = type;
    return STS_SS_NORMAL;
  }
  if (type == sqltype::kBytes || type == sqltype::kAudio || type == sqltype::kImage || type == sqltype::kVideo) {
    // Bytes are stored as a list of bytes (in the block, or as a large value).
    std::string area;
    uint32_t n = 0;
    if (!ListElements(body, foreign, large, 1, &area, &n) || area.size() < n) return Failure(STS_KVS_SQLRUNTIMEERR);
    if (!KV_STS_SUCCESS(cell->initBytes(area.data(), n, sqltype::kBytes))) return Failure(STS_KVS_QUOTAEXCEEDED);
    return STS_SS_NORMAL;
  }
  // This check is what lets Fixed read without one of its own. For timestamps and intervals it
  // covers both 4-byte halves, so substr(4) stays within the body.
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
      // The cast keeps bytes unsigned: 0xFF becomes 255, not -1.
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
    case sqltype::kDate:  // the minutes of its day's start
      cell->initTimestamp(kvs_timestamp{Fixed<uint32_t>(body, foreign), 0}, type);
      return STS_SS_NORMAL;
    case sqltype::kTimestamp: {
      // The halves are swapped one by one; swapping all 8 bytes at once would also exchange the
      // two fields.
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
      // The body holds just a 64-bit integer. Precision and scale come from the caller, and a
      // value that does not convert with them fails the read.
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
