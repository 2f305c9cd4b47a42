// The wire forms of monitor requests and replies, and the converters that carry reply
// values into the callers' holders.
#include <algorithm>
#include <cstring>

#include "kvbase/status.h"
#include "kvsmon/kvsmon.h"
#include "kvsmon_internal.h"

namespace kvsmon {

namespace {

// Turns a request into its wire form, checks a reply against the same request and moves the values
// of record entries into the callers' holders. Serializing walks the request twice, once to
// measure and once to write, through one shared walk so that both agree on the layout. On the
// reply side ReadEntry checks one entry and gives its length, which decoding and row lookup use to
// step to the next. The reply carries no names or sizes, so it can be read only with the request
// that produced it. No state is kept here between calls.
constexpr size_t kColumnWireSize = 32;
// A name of 20 bytes and one word. Like the column size it is a multiple of 8, so columns and path
// items follow each other without padding.
constexpr size_t kPathItemWireSize = 24;
constexpr size_t kListHeadWireSize = 36;  // kind, name[20], three parameters

// Copied bytewise, so `at` needs no alignment. The bytes go out in the host's order, so the
// little-endian wire form relies on a little-endian host.
void PutWord(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof(value)); }

// A name may fill all 20 bytes without a NUL; strnlen keeps the copy inside the array, and shorter
// names are padded with zeros.
void PutName(uint8_t* at, const char (&name)[KVSMON_NAME_SIZE]) {
  std::memset(at, 0, KVSMON_NAME_SIZE);
  std::memcpy(at, name, strnlen(name, KVSMON_NAME_SIZE));
}

// A count of 0 may come with a null array. Type and holder are not looked at here; Convert deals
// with those.
bool ValidColumns(const kvsmon_column_set* set) {
  if (set == nullptr || set->count < 0 || (set->count > 0 && set->columns == nullptr)) return false;
  for (int32_t i = 0; i < set->count; ++i) {
    const kvsmon_column& column = set->columns[i];
    if (column.size < 0 || column.path_length < 0 || (column.path_length > 0 && column.path == nullptr)) return false;
  }
  return true;
}

// Makes the pointers and counts fit for WalkRequest and ReadEntry, which follow them without
// checks. The entry's kind is not checked here but when its reply is read.
bool ValidRequest(const kvsmon_request* request) {
  if (request == nullptr || request->count < 0 || (request->count > 0 && request->entries == nullptr)) return false;
  for (int32_t e = 0; e < request->count; ++e) {
    if (request->entries[e].head == nullptr || !ValidColumns(request->entries[e].columns)) return false;
  }
  return true;
}

// Walks the request's wire form, handing each piece to `put` (offset, bytes to write),
// and answers its length.
template <typename Put>
size_t WalkRequest(const kvsmon_request* request, Put put) {
  size_t at = 4;
  put(0, [&](uint8_t* p) { PutWord(p, request->count); });
  for (int32_t e = 0; e < request->count; ++e) {
    const kvsmon_entry_head& head = *request->entries[e].head;
    const kvsmon_column_set& set = *request->entries[e].columns;
    const size_t entry = at;
    put(entry, [&](uint8_t* p) { PutWord(p, head.kind); });
    at += 4;
    // A record has no name or parameters on the wire: its column count follows the kind directly.
    if (head.kind != KVSMON_KIND_RECORD) {
      put(entry + 4, [&](uint8_t* p) {
        PutName(p, head.name);
        for (int i = 0; i < 3; ++i) PutWord(p + KVSMON_NAME_SIZE + 4 * i, head.parameters[i]);
      });
      at = entry + kListHeadWireSize;
    }
    put(at, [&](uint8_t* p) { PutWord(p, set.count); });
    // The entry count takes 4 bytes, so a record as first entry has its kind at 4, its column
    // count at 8 and its columns from 16, after 4 bytes of padding. A list there has its count at
    // 40 and its columns from 48.
    at = Align8(at + 4);
    for (int32_t c = 0; c < set.count; ++c) {
      const kvsmon_column& column = set.columns[c];
      put(at, [&](uint8_t* p) {
        PutName(p, column.name);
        PutWord(p + 20, column.position);
        PutWord(p + 24, column.size);
        PutWord(p + 28, column.path_length);
      });
      at += kColumnWireSize;
      for (int32_t k = 0; k < column.path_length; ++k) {
        const kvsmon_path_item& item = column.path[k];
        put(at, [&](uint8_t* p) {
          PutName(p, item.name);
          PutWord(p + 20, item.position);
        });
        at += kPathItemWireSize;
      }
    }
  }
  return at;
}

int32_t Word(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// Runs the converter of `column` on the value at `at`.
void Convert(const kvsmon_column& column, const uint8_t* at) {
  kvsmon_value* holder = column.holder;
  // A skipped value still takes its room in the row; kvsmon_convert_row steps over it.
  if (holder == nullptr || column.type <= KVSMON_SKIP || column.type >= KVSMON_TYPE_COUNT) return;
  const size_t size = static_cast<size_t>(column.size);
  kvsmon_passed passed{};
  uint8_t raw[8] = {};
  // Takes no more than the field's own bytes. A field shorter than its type is filled up with
  // zeros: an INT32 column of size 2 holding 34 12 (hex) reads as 0x1234.
  std::memcpy(raw, at, std::min<size_t>(size, sizeof(raw)));
  switch (column.type) {
    case KVSMON_INT8: passed.i = static_cast<int8_t>(raw[0]); break;
    case KVSMON_UINT8: passed.i = raw[0]; break;
    case KVSMON_INT16: { int16_t v; std::memcpy(&v, raw, 2); passed.i = v; break; }
    case KVSMON_UINT16: { uint16_t v; std::memcpy(&v, raw, 2); passed.i = v; break; }
    case KVSMON_INT32:
    // An unsigned value keeps its bits in the signed `i`, so 0xFFFFFFFF reaches a callback as -1.
    case KVSMON_UINT32: std::memcpy(&passed.i, raw, 4); break;
    case KVSMON_FLOAT: { float v; std::memcpy(&v, raw, 4); passed.d = v; break; }
    case KVSMON_BYTES: break;
    default: std::memcpy(&passed.l, raw, 8); break;
  }
  if (column.type == KVSMON_BYTES) {
    char text[KVSMON_TEXT_SIZE] = {};
    // One byte is left for the NUL: of a field of 100 bytes the first 68 are kept.
    const size_t kept = std::min(size, sizeof(text) - 1);
    std::memcpy(text, at, kept);
    // The text lives on this function's stack, so a callback must copy what it wants to keep.
    passed.text = text;
    passed.size = static_cast<int32_t>(strnlen(text, kept));
    if (column.callback != nullptr) {
      column.callback(holder, &passed);
    } else {
      // Copies the whole array, zeros included, so nothing of a longer earlier text remains.
      std::memcpy(holder->v.bytes, text, sizeof(text));
    }
    return;
  }
  if (column.callback != nullptr) {
    column.callback(holder, &passed);
    return;
  }
  // Bytes to store, indexed by column type. Wider members of the union keep their old upper bytes,
  // so the holder must be read through the member of its column's type.
  static constexpr size_t kStored[KVSMON_TYPE_COUNT] = {0, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8, 0};
  std::memcpy(&holder->v, raw, kStored[column.type]);
}

}  // namespace

// Every value is padded, the last one too: sizes 4 and 12 make a row of 8 + 16 = 24 bytes.
size_t RowLength(const kvsmon_column_set& set) {
  size_t length = 0;
  for (int32_t c = 0; c < set.count; ++c) length += Align8(static_cast<size_t>(set.columns[c].size));
  return length;
}

// The entry at `at`: checks its index and kind and value count, and gives its length
// and value count. 1 or the decoding failure.
KvStatus ReadEntry(const kvsmon_request* request, int32_t index, const uint8_t* reply, size_t length, size_t at,
                   size_t* entry_length, int32_t* values) {
  // The index and the value count must both be there before either is read.
  if (at + 8 > length) return STS_KVSMON_INVCOLLECTSZ;
  const int32_t kind = request->entries[index].head->kind;
  if (Word(reply + at) != index || kind < KVSMON_KIND_RECORD || kind > KVSMON_KIND_LIST3) {
    return STS_KVSMON_INVCOLLECTION;
  }
  const kvsmon_column_set& set = *request->entries[index].columns;
  const int32_t count = Word(reply + at + 4);
  // A record needs exactly one value per column, a list whole rows: with 3 columns 12 values are 4
  // rows, and 10 are refused. A list without columns may only have 0 values.
  const bool fits = kind == KVSMON_KIND_RECORD ? count == set.count
                                               : count >= 0 && (set.count == 0 ? count == 0 : count % set.count == 0);
  if (!fits) return STS_KVSMON_INVDATALIST;
  const size_t rows = set.count == 0 ? 0 : static_cast<size_t>(count / set.count);
  const size_t row = RowLength(set);
  // Dividing the room left avoids a product that could overflow. With 100 bytes from `at` and rows
  // of 24, 92 / 24 allows 3 rows.
  if (row != 0 && rows > (length - at - 8) / row) return STS_KVSMON_INVCOLLECTSZ;
  *entry_length = 8 + rows * row;
  *values = count;
  return 1;
}

// Entry lengths depend on their value counts, so the search has to read every entry before the
// wanted one. Whatever ReadEntry finds wrong on the way is reported as INVCOLLECTION.
KvStatus FindEntry(const kvsmon_request* request, const uint8_t* reply, size_t length, int32_t entry, size_t* at) {
  if (!ValidRequest(request) || reply == nullptr || entry < 0 || entry >= request->count) {
    return STS_KVSMON_INVCOLLECTION;
  }
  size_t offset = 0;
  for (int32_t e = 0;; ++e) {
    size_t entry_length = 0;
    int32_t values = 0;
    const KvStatus status = ReadEntry(request, e, reply, length, offset, &entry_length, &values);
    if (status != 1) return STS_KVSMON_INVCOLLECTION;
    if (e == entry) break;
    offset = Align8(offset + entry_length);
  }
  *at = offset;
  return 1;
}

}  // namespace kvsmon

using kvsmon::Align8;

extern "C" {

// 0 means a malformed request; a valid one without entries still takes 4 bytes for its count.
size_t kvsmon_request_length(const kvsmon_request* request) {
  if (!kvsmon::ValidRequest(request)) return 0;
  return kvsmon::WalkRequest(request, [](size_t, auto) {});
}

KvStatus kvsmon_serialize(const kvsmon_request* request, void* buffer, size_t capacity, size_t* length) {
  if (!kvsmon::ValidRequest(request) || buffer == nullptr || length == nullptr) return STS_KVSMON_INVDESCRIPTOR;
  const size_t needed = kvsmon_request_length(request);
  // Measured before anything is written, so a buffer that is too small stays untouched.
  if (needed > capacity) return STS_KVSMON_INSUFDESCRIPTSZ;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The walk never writes the padding, so it has to be zeroed first.
  std::memset(bytes, 0, needed);
  kvsmon::WalkRequest(request, [bytes](size_t at, auto write) { write(bytes + at); });
  *length = needed;
  return 1;
}

KvStatus kvsmon_decode(const kvsmon_request* request, const void* reply, size_t length) {
  if (!kvsmon::ValidRequest(request)) return STS_KVSMON_INVDESCRIPTOR;
  const auto* bytes = static_cast<const uint8_t*>(reply);
  // With no bytes to read, the first entry fails as INVCOLLECTSZ; a request without entries still
  // succeeds.
  if (bytes == nullptr) length = 0;
  size_t at = 0;
  for (int32_t e = 0; e < request->count; ++e) {
    size_t entry_length = 0;
    int32_t values = 0;
    const KvStatus status = kvsmon::ReadEntry(request, e, bytes, length, at, &entry_length, &values);
    if (status != 1) return status;
    // Lists are only checked here. Their rows would overwrite each other in the same holders, so
    // the caller fetches them with kvsmon_reply_rows and converts them one by one.
    if (request->entries[e].head->kind == KVSMON_KIND_RECORD) {
      size_t row_length = 0;
      kvsmon_convert_row(request->entries[e].columns, bytes + at + 8, &row_length);
    }
    at = Align8(at + entry_length);
  }
  return 1;
}

// Has no length to check against: the caller must know that a whole row lies at `first`, as
// ReadEntry has established for the entries it accepts.
void kvsmon_convert_row(const kvsmon_column_set* columns, const void* first, size_t* row_length) {
  const auto* at = static_cast<const uint8_t*>(first);
  size_t offset = 0;
  for (int32_t c = 0; c < columns->count; ++c) {
    kvsmon::Convert(columns->columns[c], at + offset);
    offset += Align8(static_cast<size_t>(columns->columns[c].size));
  }
  if (row_length != nullptr) *row_length = offset;
}

KvStatus kvsmon_reply_rows(const kvsmon_request* request, const void* reply, size_t length, int32_t entry,
                           int32_t* rows, const void** first) {
  const auto* bytes = static_cast<const uint8_t*>(reply);
  size_t at = 0;
  // On failure `*rows` and `*first` are left as they were. On success `*first` points into the
  // caller's reply and is good only as long as that buffer is unchanged.
  const KvStatus found = kvsmon::FindEntry(request, bytes, length, entry, &at);
  if (found != 1) return found;
  // The reply holds a count of values, not rows: 12 values over 3 columns are 4 rows. A record
  // entry comes out as a single row.
  const int32_t columns = request->entries[entry].columns->count;
  int32_t values = 0;
  std::memcpy(&values, bytes + at + 4, sizeof(values));
  *rows = columns == 0 ? 0 : values / columns;
  *first = *rows == 0 ? nullptr : bytes + at + 8;
  return 1;
}

}  // extern "C"
