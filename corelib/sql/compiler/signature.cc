// Decoding of the "KvSignature" bytes of a stored method. The bytes come from the
// database, so every read is bounded by their length and a signature that ends or breaks
// inside an entry is refused.
//
// Layout: parameter count (1 byte); the return entry and 1 byte; per parameter its entry
// and its mode byte. An entry is the object form (2, the class id in hexadecimal, 0) or
// the typed form (1, the type, then: a character set byte for text, string and string
// list; the class id text for a selection (2); a column count and that many entries for
// a table (73)).
#include <cstring>
#include <vector>

#include "kvsql/schemalookups.h"
#include "kvsql/sqltypes.h"

namespace {

constexpr uint8_t kObjectForm = 2;
constexpr uint8_t kTypedForm = 1;
// Deepest table nesting read; the engine writes tables only as return types.
constexpr int kMostTableNesting = 4;
// A 32-bit class id has at most 8 hexadecimal digits.
constexpr int kMostHexDigits = 8;

class SignatureReader {
 public:
  SignatureReader(const uint8_t* bytes, size_t length) : next_(bytes), end_(bytes + length) {}

  bool ok() const { return ok_; }

  uint8_t Byte() {
    if (next_ >= end_) {
      ok_ = false;
      return 0;
    }
    return *next_++;
  }

  // Hexadecimal digits of either case up to a zero byte.
  uint32_t ClassId() {
    uint32_t value = 0;
    for (int digits = 0;; ++digits) {
      const uint8_t c = Byte();
      if (!ok_ || c == 0) return value;
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0 || digits == kMostHexDigits) {
        ok_ = false;
        return 0;
      }
      value = value * 16 + static_cast<uint32_t>(digit);
    }
  }

  // columns: receives the columns of a table entry at depth 0 (null: skipped).
  void Entry(SqlParamInfo* info, int depth, std::vector<SqlParamInfo>* columns = nullptr) {
    const uint8_t form = Byte();
    if (form == kObjectForm) {
      info->type = KV_OID;
      info->class_id = ClassId();
      return;
    }
    if (form != kTypedForm) {
      ok_ = false;
      return;
    }
    info->type = Byte();
    switch (info->type) {
      case KV_TEXT:
      case KV_STRING:
      case KV_STRING_LIST:
        info->encoding = Byte();
        break;
      case kSqlOidList:
        info->class_id = ClassId();
        break;
      case kSqlTable: {
        if (depth >= kMostTableNesting) {
          ok_ = false;
          return;
        }
        const uint8_t count = Byte();
        for (uint8_t i = 0; i < count && ok_; ++i) {
          SqlParamInfo column{};
          Entry(&column, depth + 1);
          if (columns != nullptr && depth == 0 && ok_) columns->push_back(column);
        }
        break;
      }
      default:
        break;
    }
  }

 private:
  const uint8_t* next_;
  const uint8_t* end_;
  bool ok_ = true;
};

}  // namespace

KvStatus sqlDecodeMethodSignature(SqlParamInfo* info, int32_t* mode, const uint8_t* signature, size_t length,
                                  int32_t number) {
  if (info == nullptr || signature == nullptr) return STS_KORVANE_NULLPOINTER;
  SignatureReader reader(signature, length);
  const int32_t count = reader.Byte();
  if (!reader.ok() || number < 0 || number > count) return STS_KORVANE_INVALARG;
  int32_t mode_byte = 0;
  for (int32_t entry = 0; entry <= number; ++entry) {
    memset(info, 0, sizeof *info);
    reader.Entry(info, 0);
    mode_byte = reader.Byte();
    if (!reader.ok()) {
      memset(info, 0, sizeof *info);
      return STS_KORVANE_INVALARG;
    }
  }
  if (mode != nullptr) *mode = mode_byte;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDecodeTableColumns(const uint8_t* signature, size_t length, std::vector<SqlParamInfo>* columns) {
  columns->clear();
  if (signature == nullptr) return STS_KORVANE_NULLPOINTER;
  SignatureReader reader(signature, length);
  reader.Byte();
  SqlParamInfo result{};
  reader.Entry(&result, 0, columns);
  if (!reader.ok()) {
    columns->clear();
    return STS_KORVANE_INVALARG;
  }
  return STS_KORVANE_SUCCESS;
}
