// The result cursor: the 19 operations of a statement's result-access table over the
// execution context a run left (rows, columns, the result value and a stored method's
// user exception). Codes are returned without a message.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvbase/utf16.h"
#include "kvplatform/utf.h"
#include "kvsql/run_plan.h"
#include "ops_support.h"

namespace {

// Turns the outcome of a finished run into values that a caller can read through a table of
// function pointers. sqlNewResultAccess fills that table, and each operation gets the execution
// context back as its untyped data pointer. NextRow has to succeed before column values are read:
// it leaves one value per column in the context, and RowValue takes the requested one. Row and
// parameter reads meet in ReadValue, which settles the type and hands the bytes to Deliver. The
// context also holds the flags that tell NextRow whether to fetch an object, go on with the
// current one or stop.
SqlExecContext* Ctx(void* data) { return static_cast<SqlExecContext*>(data); }

constexpr KvStatus kInvalArg = STS_KORVANE_INVALARG;
constexpr KvStatus kNoSpace = STS_KORVANE_NOTENOUGHSPACE;

bool IsNull(const SqlValue* v) { return v == nullptr || v->workingType == sqltype::kNull; }

// The type a value answers as: its declared type, or its working type when it has none.
int32_t AnswerType(const SqlValue* v) {
  // A declared type counts only from 1 to 61 and when it is not kNoType; anything else falls back
  // to the form the value is held in.
  const int32_t declared = v->declaredType;
  if (declared <= 0 || declared == sqltype::kNoType || declared >= 62) return v->workingType;
  return declared;
}

bool IsText(int32_t type) { return type == sqltype::kString || type == sqltype::kText || type == sqltype::kChar; }

bool IsByteValue(int32_t type) {
  return type == sqltype::kBytes || type == KV_AUDIO || type == KV_IMAGE || type == KV_VIDEO;
}

// Both parts are needed because the list and array paths read the attribute again from its object
// instead of using the value held here.
bool FromAttribute(const SqlValue* v) { return v->attribute != 0 && v->object != 0; }

// Where a value goes: a caller's buffer of `room` bytes, or a block allocated here.
struct Out {
  // With both this and allocated null, Deliver copies nothing and succeeds, so a caller can ask
  // for the size alone.
  void* buffer;
  uint32_t room;
  // When set it takes precedence over buffer. The block comes from malloc and belongs to the
  // caller once stored here.
  void** allocated;
};

// Copies `needed` bytes produced by fill into the destination. With a buffer: `fill`
// writes at most `room` bytes and NOTENOUGHSPACE follows when room < needed.
template <typename Fill>
KvStatus Deliver(const Out& out, uint32_t needed, bool after_copy, Fill fill) {
  // At least one byte is allocated, so an empty value still gives a non-null block and can be told
  // from NULL. The pointer is stored only after fill has run.
  if (out.allocated != nullptr) {
    void* block = malloc(needed != 0 ? needed : 1);
    if (block == nullptr) return STS_KORVANE_MEMORYFAULT;
    // A fill may write less than needed, as when an object returns fewer list elements than
    // expected; the rest then reads as zeros.
    memset(block, 0, needed != 0 ? needed : 1);
    fill(static_cast<uint8_t*>(block), needed);
    *out.allocated = block;
    return STS_KORVANE_SUCCESS;
  }
  if (out.buffer == nullptr) return STS_KORVANE_SUCCESS;
  // after_copy decides what a short buffer receives. With needed 8 and room 5, false leaves the
  // buffer untouched and true lets fill write 5 bytes; both answer kNoSpace. With false, fill runs
  // only when everything fits, which is why such fills may ignore their room argument.
  if (out.room < needed && !after_copy) return kNoSpace;
  fill(static_cast<uint8_t*>(out.buffer), std::min(out.room, needed));
  return out.room < needed ? kNoSpace : STS_KORVANE_SUCCESS;
}

// A text of `length` bytes: needs its zero (two for UTF-16). Truncated copies keep the
// zero; a buffer without room for it takes nothing.
KvStatus DeliverText(const Out& out, const uint8_t* text, uint32_t length, int32_t encoding, uint32_t* size) {
  const uint32_t zeros = encoding == 9 ? 2 : 1;
  const uint32_t needed = length + zeros;
  *size = needed;
  // For 10 bytes of 8-bit text, needed is 11. A buffer of 6 gets 5 bytes and the zero, the answer
  // is kNoSpace, and *size still says 11, so the caller can come back with enough room.
  return Deliver(out, needed, true, [&](uint8_t* to, uint32_t room) {
    if (room < zeros) return;
    const uint32_t n = std::min(length, room - zeros);
    if (n != 0) memcpy(to, text, n);
    memset(to + n, 0, zeros);
  });
}

// A text for a caller who cannot learn its encoding (the forms without an encoding
// output): UTF-16 text is handed over as UTF-8, so that it reads as 8-bit text whole.
KvStatus DeliverPlainText(const Out& out, const uint8_t* text, uint32_t length, int32_t encoding, uint32_t* size) {
  // The size answered is that of the converted text with its one zero byte, not that of the UTF-16
  // text held in the value.
  if (encoding != 9) return DeliverText(out, text, length, encoding, size);
  std::u16string wide(length / 2, u'\0');
  // Copied rather than cast, since a byte pointer need not be aligned for 16-bit units.
  if (!wide.empty()) memcpy(wide.data(), text, wide.size() * 2);
  const std::string narrow = kv::platform::Utf16ToUtf8Replacing(wide);
  return DeliverText(out, reinterpret_cast<const uint8_t*>(narrow.data()), static_cast<uint32_t>(narrow.size()), 1,
                     size);
}

// A string list: its pointer array, then the texts, pointers set to the copies; a null
// element stays a null pointer. UTF-16 texts keep both zero bytes, or are handed over as
// UTF-8 to a caller who asked for no encoding (`plain`).
KvStatus DeliverStringList(const Out& out, const SqlValue* v, bool plain, uint32_t* size) {
  // The texts are built first because their total length must be known before Deliver can check or
  // allocate the room. On a platform with 8-byte pointers, the list "ab", null needs 16 bytes of
  // pointers and 3 of text, 19 in all. *size answers the 2 elements, not the 19 bytes.
  const uint32_t n = v->count;
  const bool wide = v->encoding == 9;
  std::vector<std::string> texts(n);
  for (uint32_t i = 0; i < n; ++i) {
    const char* s = v->strings[i];
    if (s == nullptr) continue;
    if (!wide) {
      // The length includes the zero byte, so an empty string still takes one byte while a null
      // element takes none.
      texts[i].assign(s, strlen(s) + 1);
      continue;
    }
    const size_t bytes = utf16strlen(reinterpret_cast<const utf16*>(s), SIZE_MAX);
    if (plain) {
      std::u16string units(bytes / 2, u'\0');
      if (!units.empty()) memcpy(units.data(), s, units.size() * 2);
      texts[i] = kv::platform::Utf16ToUtf8Replacing(units) + std::string(1, '\0');
    } else {
      texts[i].assign(s, bytes);
      texts[i].append(2, '\0');
    }
  }
  // Summed in 64 bits so that a huge list is refused below instead of wrapping to a small size,
  // which the fill would then overrun.
  uint64_t needed = uint64_t{n} * sizeof(char*);
  for (const std::string& text : texts) needed += text.size();
  if (needed > UINT32_MAX) return STS_KORVANE_MEMORYFAULT;
  *size = n;
  // The pointers lead into the same destination, so an allocated list is released with a single
  // free, and a byte copy of it elsewhere would still point into the old block. A partial copy
  // would leave pointers without texts, hence false for after_copy.
  return Deliver(out, static_cast<uint32_t>(needed), false, [&](uint8_t* to, uint32_t) {
    auto** pointers = reinterpret_cast<char**>(to);
    char* text = reinterpret_cast<char*>(to + n * sizeof(char*));
    for (uint32_t i = 0; i < n; ++i) {
      if (v->strings[i] == nullptr) {
        pointers[i] = nullptr;
        continue;
      }
      memcpy(text, texts[i].data(), texts[i].size());
      pointers[i] = text;
      text += texts[i].size();
    }
  });
}

// How a size is answered for lists: rows answer bytes, parameters elements.
enum class ListSize { kBytes, kElements };

bool IsArray(int32_t type) {
  return type == KV_STRING_ARRAY || type == KV_DOUBLE_ARRAY || type == KV_FLOAT_ARRAY || type == KV_BYTE_ARRAY ||
         type == KV_SHORT_ARRAY || type == KV_INTEGER_ARRAY;
}

// Bytes of one element of an array in the caller's form.
uint32_t ArrayElementSize(int32_t type) {
  switch (type) {
    case KV_BYTE_ARRAY:
      return 1;
    case KV_SHORT_ARRAY:
      return 2;
    case KV_INTEGER_ARRAY:
    case KV_FLOAT_ARRAY:
      return 4;
    // DeliverArray handles string arrays before it asks for a size, so from there only
    // KV_DOUBLE_ARRAY ends here.
    default:
      return 8;
  }
}

// An array read from an attribute, delivered as its elements. A row carries no
// dimensions, so an array of more than one dimension is refused rather than flattened.
KvStatus DeliverArray(SqlExecContext* ctx, const SqlValue* v, int32_t t, bool plain, const Out& out, uint32_t* size,
                      ListSize list_size) {
  KvType type = KV_NULL;
  void* memory = nullptr;
  KvSize rank = 0;
  KvStatus st = KvCtx_MGetValue(ctx->connection(), v->object, v->attribute, &type, &memory, &rank, nullptr);
  if (!KV_STS_SUCCESS(st)) return st;
  // Frees the fetched block on every return below, including the refusals; the copies made by
  // Deliver are separate from it.
  struct Freed {
    void* p;
    ~Freed() { KvMFree(p); }
  } freed{memory};
  if (rank > 1) return KvSetErrorArgs(STS_KORVANE_TYPENOTALLOWED, 1, KvTypeToString(t));
  // Stays 0 for an array without dimensions, which is then delivered as an empty array and not as
  // an error.
  KvSize elements = 0;
  if (rank == 1) st = KvCtx_GetDimension(ctx->connection(), v->object, v->attribute, 0, &elements);
  if (!KV_STS_SUCCESS(st)) return st;
  if (t == KV_STRING_ARRAY) {
    SqlValue strings;
    strings.workingType = sqltype::kStringList;
    strings.strings = static_cast<char**>(memory);
    strings.count = memory != nullptr ? elements : 0;
    strings.encoding = v->encoding;
    st = DeliverStringList(out, &strings, plain, size);
    strings.strings = nullptr;  // the block is the M form's, freed above
    strings.workingType = sqltype::kNull;
    return st;
  }
  // Three KV_INTEGER_ARRAY elements need 12 bytes; *size answers 12 for kBytes and 3 for
  // kElements. A short buffer gets the leading bytes together with kNoSpace.
  const uint32_t needed = memory != nullptr ? elements * ArrayElementSize(t) : 0;
  *size = list_size == ListSize::kBytes ? needed : elements;
  return Deliver(out, needed, true, [&](uint8_t* to, uint32_t n) {
    if (n != 0) memcpy(to, memory, n);
  });
}

// One value into the destination; type, encoding and size answered.
// A column's value is answered in the column's own type where the value was computed in
// another: a date read as the timestamp of its day, a numeric computed as a double, an
// integer in the column's wider integer type (SMALLINT * SMALLINT computes a SMALLINT
// that the column, a LONG, holds past 16 bits).
struct ColumnType {
  // Stays 0 when no column speaks for the value, as for parameters; ReadValue then goes by the
  // value's own type.
  int32_t type = 0;
};

// Integer types by range, 0 for others.
int IntegerRank(int32_t type) {
  switch (type) {
    case sqltype::kByte:
      return 1;
    case sqltype::kShort:
      return 2;
    case sqltype::kInteger:
      return 3;
    case sqltype::kLong:
      return 4;
    default:
      return 0;
  }
}

// Picks the type to answer; the conversion itself is left to ReadValue. A timestamp in a date
// column becomes kDate here and is cast there.
int32_t ColumnAnswerType(const SqlValue* v, const ColumnType& column) {
  const int32_t t = AnswerType(v);
  if (column.type == sqltype::kDate && (t == sqltype::kTimestamp || t == sqltype::kDate))
    return sqltype::kDate;
  // Only widening is allowed. For 200 * 200 declared kShort but held as kLong in a kLong column,
  // the ranks are 2 and 4, so kLong is answered and 40000 survives; as a 16-bit integer it would
  // not fit. A column of equal or lower rank leaves the value's type alone.
  if (v->workingType == sqltype::kLong && IntegerRank(t) != 0 && IntegerRank(column.type) > IntegerRank(t)) {
    return column.type;
  }
  return t;
}

// The order of the cases matters: NULL first, then selections, arrays of an object, single values
// and finally lists. NULL is a success with type KV_NULL and size 0, and the destination is not
// touched. A null encoding pointer also selects the plain text forms, since the caller could not
// tell UTF-16 from 8-bit text.
KvStatus ReadValue(SqlExecContext* ctx, SqlValue* v, int32_t* type, int32_t* encoding, const Out& out,
                   uint32_t* size, ListSize list_size, const ColumnType& column = {}) {
  *size = 0;
  *type = KV_NULL;
  if (encoding != nullptr) *encoding = v != nullptr ? v->encoding : 1;
  if (IsNull(v)) return STS_KORVANE_SUCCESS;
  const int32_t t = ColumnAnswerType(v, column);
  // Tested on the working type before the list branches, which would otherwise deliver the
  // elements instead of the 4-byte handle.
  if (v->workingType == sqltype::kOidList) {
    // A selection-valued result answers the handle of its selection.
    const void* p = nullptr;
    int is_list = 0;
    const KvStatus st = v->toApiValue(ctx->connection(), sqltype::kOidList, &p, &is_list);
    if (!KV_STS_SUCCESS(st)) return st;
    *type = sqltype::kOidList;
    *size = 4;
    return Deliver(out, 4, false, [&](uint8_t* to, uint32_t) { memcpy(to, p, 4); });
  }
  if (IsArray(t) && FromAttribute(v)) {
    *type = t;
    return DeliverArray(ctx, v, t, encoding == nullptr, out, size, list_size);
  }
  if (!sqlTypeIsList(t)) {
    // Declared at this level because value, and the pointer toApiValue gives, may still refer to
    // it when Deliver copies.
    SqlValue converted;
    const SqlValue* value = v;
    // A numeric column computed as a double (a quotient) keeps its decimals.
    const bool quotient =
        t == sqltype::kNumeric && column.type == sqltype::kNumeric && v->workingType == sqltype::kDouble;
    if (v->workingType == sqltype::kBytes && IsByteValue(t)) {
      // Bytes and media values are held alike; an empty one is no NULL.
      *type = t;
      *size = v->byteLength;
      // Kept apart so that the data pointer of an empty value is not handed to memcpy. The
      // allocated form still gets a block of one byte.
      if (v->byteLength == 0) return Deliver(out, 0, false, [](uint8_t*, uint32_t) {});
      return Deliver(out, v->byteLength, false, [&](uint8_t* to, uint32_t n) { memcpy(to, v->data, n); });
    }
    // Text, or a value already held in the answer type, is used as it is. If the conversions below
    // fail, value stays v and toApiValue gets the last say on whether v can be answered as t.
    if (IsText(v->workingType) || v->workingType == t) {
      value = v;
    } else if (quotient && sqlNumericOfQuotient(v->getDouble(), &converted)) {
      value = &converted;
    } else if (KV_STS_SUCCESS(sqlCast(v, t, 0, 0, &converted))) {
      value = &converted;
    }
    *type = t;
    if (IsText(value->workingType)) {
      const auto* text = static_cast<const uint8_t*>(value->data);
      if (t == sqltype::kChar) {
        *size = 1;
        // One byte without a terminator; an empty text answers a zero byte, so the size is 1
        // either way.
        return Deliver(out, 1, false, [&](uint8_t* to, uint32_t) { to[0] = value->byteLength != 0 ? text[0] : 0; });
      }
      if (encoding == nullptr) return DeliverPlainText(out, text, value->byteLength, value->encoding, size);
      return DeliverText(out, text, value->byteLength, value->encoding, size);
    }
    const void* p = nullptr;
    int is_list = 0;
    const KvStatus st = const_cast<SqlValue*>(value)->toApiValue(ctx->connection(), t, &p, &is_list);
    if (!KV_STS_SUCCESS(st)) return st;
    // A conversion that succeeds without a pointer is reported as NULL, overriding the type set
    // above.
    if (p == nullptr) {
      *type = KV_NULL;
      return STS_KORVANE_SUCCESS;
    }
    const uint32_t needed = is_list != 0 ? value->byteLength : static_cast<uint32_t>(sqlTypeValueSize(t));
    *size = needed;
    return Deliver(out, needed, false, [&](uint8_t* to, uint32_t n) { memcpy(to, p, n); });
  }
  *type = t;
  const int32_t element = sqlListElementType(t);
  // At least 1, because the attribute path divides the room by it.
  const uint32_t element_size = static_cast<uint32_t>(std::max(1, sqlTypeValueSize(element)));
  // Takes count and elements from the object, so the list comes whole even if v holds only part of
  // it. String lists are excluded because their pointers have to be built by DeliverStringList.
  if (FromAttribute(v) && t != sqltype::kStringList) {
    KvSize dimension = 0;
    KvStatus st = KvCtx_GetDimension(ctx->connection(), v->object, v->attribute, 0, &dimension);
    if (!KV_STS_SUCCESS(st)) return st;
    const uint32_t needed = dimension * element_size;
    *size = list_size == ListSize::kBytes ? needed : dimension;
    // Without a destination the answer is the number of elements even for kBytes: a list of three
    // 4-byte elements answers 3 here and 12 when a buffer is given.
    if (out.buffer == nullptr && out.allocated == nullptr) {
      *size = dimension;
      return STS_KORVANE_SUCCESS;
    }
    // The element count is rounded down so that no element is cut: 14 bytes of room for 4-byte
    // elements asks for 3. The fill reports through the captured st, and a failed read wins over
    // the status of Deliver.
    const KvStatus delivered = Deliver(out, needed, true, [&](uint8_t* to, uint32_t room) {
      KvSize count = room / element_size;
      if (count != 0) st = KvCtx_GetListElements(ctx->connection(), v->object, v->attribute, t, to, &count, 0);
    });
    return KV_STS_SUCCESS(st) ? delivered : st;
  }
  if (t == sqltype::kStringList) return DeliverStringList(out, v, encoding == nullptr, size);
  const void* p = nullptr;
  int is_list = 0;
  const KvStatus st = v->toApiValue(ctx->connection(), t, &p, &is_list);
  if (!KV_STS_SUCCESS(st)) return st;
  const uint32_t elements = SqlElementReader(v).count();
  // A null pointer makes needed 0, so the copy below has nothing to do.
  const uint32_t needed = p != nullptr ? elements * element_size : 0;
  *size = list_size == ListSize::kBytes ? needed : elements;
  return Deliver(out, needed, true, [&](uint8_t* to, uint32_t n) {
    if (p != nullptr) memcpy(to, p, n);
  });
}

// The four forms of a value read (row or parameter): into the caller's buffer or an
// allocated block, with or without the character encoding.
using ValueRead = KvStatus (*)(SqlExecContext* ctx, int32_t number, int32_t* type, int32_t* encoding,
                               const Out& out, uint32_t* size);

// Adapts one reader to a table entry at compile time. The room is given as 0 because the reader
// takes the real one from *size on entry.
template <ValueRead read>
KvStatus IntoBuffer(void* data, int32_t number, int32_t* type, void* buffer, uint32_t* size) {
  return read(Ctx(data), number, type, nullptr, Out{buffer, 0, nullptr}, size);
}
// *value is cleared first, so a NULL or an early failure leaves the caller with a null pointer
// rather than a stale one.
template <ValueRead read>
KvStatus Allocated(void* data, int32_t number, int32_t* type, void** value, uint32_t* size) {
  if (value == nullptr) return STS_KORVANE_NULLPOINTER;
  *value = nullptr;
  return read(Ctx(data), number, type, nullptr, Out{nullptr, 0, value}, size);
}
template <ValueRead read>
KvStatus TypedIntoBuffer(void* data, int32_t number, int32_t* type, int32_t* encoding, void* buffer,
                         uint32_t* size) {
  return read(Ctx(data), number, type, encoding, Out{buffer, 0, nullptr}, size);
}
template <ValueRead read>
KvStatus TypedAllocated(void* data, int32_t number, int32_t* type, int32_t* encoding, void** value,
                        uint32_t* size) {
  if (value == nullptr) return STS_KORVANE_NULLPOINTER;
  *value = nullptr;
  return read(Ctx(data), number, type, encoding, Out{nullptr, 0, value}, size);
}

// ---------------------------------------------------------------------------------------
// Rows

KvStatus NextRow(void* data, int32_t stream, int32_t* position);

// Ends the context, and with it the cells that value-set rows are read from, so no read may
// follow. The table itself is not released here.
void FreeData(void* data) { SqlExecContext::destroy(Ctx(data)); }

// Clearing end_of_rows lets a cursor that had run out be read again. Row 0 stands before the first
// row, so the next NextRow gives the first.
KvStatus SetRow(void* data, int32_t stream, int32_t row, int32_t* position) {
  SqlExecContext* ctx = Ctx(data);
  ctx->end_of_rows = false;
  ctx->more_values = false;
  ctx->resetBatch();
  if (row == 0) {
    ctx->current_row = 0;
    return STS_KORVANE_SUCCESS;
  }
  // Going to row 3 means three NextRow calls, each evaluating its columns in full, since the
  // operators carry state from row to row. *position rises by one per step and is not set to the
  // row here.
  for (int32_t i = 0; i < row; ++i) {
    const KvStatus st = NextRow(data, stream, position);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Row k of a value-set result: element k of each column's list, or NULL where its null
// flag is set.
KvStatus NextValueSetRow(SqlExecContext* ctx) {
  // current_row counts from 0 and is raised only once the row is complete.
  if (ctx->current_row >= ctx->row_count) return STS_KORVANE_ENDOFSTREAM;
  const uint32_t k = static_cast<uint32_t>(ctx->current_row);
  const int32_t n = std::min(ctx->column_count, ctx->output_count);
  if (ctx->row_cells.size() < static_cast<size_t>(n)) ctx->row_cells.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    auto& cell = ctx->row_cells[i];
    // Cells are held by pointer, so growing row_cells does not move values that columns already
    // refer to. They are reused, so the next row overwrites what this one gave.
    if (!cell) cell = std::make_unique<SqlValue>();
    // The server's lists carry no encoding: a column's texts are in the column's.
    SqlValue* list = ctx->value(ctx->output_first[i]);
    // The encoding has to be on the list before the elements are read and copied into the cells.
    if (list != nullptr && ctx->columns[i].type.encoding == sqltype::kEncodingUtf16) {
      list->encoding = sqltype::kEncodingUtf16;
    }
    SqlElementReader values(list);
    SqlElementReader nulls(ctx->value(ctx->output_second[i]));
    const SqlValue* flag = nulls.at(k);
    const SqlValue* value = values.at(k);
    // A list too short for row k and a copy that fails also give NULL, so the cell cannot keep the
    // value of the row before.
    if ((flag != nullptr && flag->getLong() != 0) || value == nullptr || !sqlCopyScalar(cell.get(), value)) {
      cell->setNull();
    }
    ctx->columns[i].value = cell.get();
  }
  ++ctx->current_row;
  return STS_KORVANE_SUCCESS;
}

// Must run before the column's list does, so that a marked navigation sees resume. Clearing
// redeliver makes the change happen once per mark.
void TurnRedeliveryIntoResume(SqlPlanLink* list) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (auto* nav = dynamic_cast<SqlNavigateOp*>(l->op); nav != nullptr && nav->redeliver != 0) {
      nav->resume = 1;
      nav->redeliver = 0;
    }
  }
}

// Rows come from one of three sources: the lists of a value set, a single result value, or the
// column operators run over one object at a time. One object can give several rows, as when a list
// in the select list steps through its elements.
KvStatus NextRow(void* data, int32_t stream, int32_t* position) {
  SqlExecContext* ctx = Ctx(data);
  if (ctx->no_rows || ctx->end_of_rows || ctx->columns == nullptr || ctx->column_count == 0) {
    return STS_KORVANE_ENDOFSTREAM;
  }
  KvStatus st = STS_KORVANE_SUCCESS;
  if (ctx->value_set_rows) {
    st = NextValueSetRow(ctx);
  } else if (ctx->result_value != nullptr) {
    ctx->columns[0].value = ctx->result_value;
    // A result value makes exactly one row; the next call stops at the check above until SetRow
    // clears the flag.
    ctx->end_of_rows = true;
  } else {
    // more_values left by the previous row means the current object is not used up, so no object
    // is fetched and the operators are not reopened; reopening would start their lists again.
    if (!ctx->more_values && !ctx->no_server_run) {
      KvOid oid = 0;
      st = ctx->nextObject(&oid);
      if (st == STS_KORVANE_ENDOFSTREAM) ctx->end_of_rows = true;
      if (!KV_STS_SUCCESS(st)) return st;
      // Kept in word 0, where RowValue finds the object id it answers as column 0.
      ctx->words[0] = oid;
      ctx->column_evaluation = true;
      for (int32_t i = 0; i < ctx->column_count; ++i) {
        ctx->current_column = &ctx->columns[i];
        sqlPlanOpenAll(ctx->columns[i].list, ctx);
      }
    }
    // Cleared before the columns run, so that only an operator with more to give in this pass can
    // ask for another row of the same object.
    ctx->more_values = false;
    ctx->stop = false;
    ctx->column_evaluation = true;
    // Register 0 is marked bound only while the columns run. The loop ends on a failure instead of
    // returning, so the mark is put back on that path too.
    ctx->unbound[0] = 0;
    for (int32_t i = 0; i < ctx->column_count && ctx->ok(); ++i) {
      SqlColumn* column = &ctx->columns[i];
      TurnRedeliveryIntoResume(column->list);
      ctx->current_column = column;
      // A column whose operators deliver nothing then reads as NULL and not as the value of the
      // previous row.
      column->value = nullptr;
      ctx->row_produced = false;
      SqlPlanLink::run(column->list, ctx, 0);
    }
    ctx->unbound[0] = 1;
    ctx->column_evaluation = false;
    ctx->current_column = nullptr;
    if (!ctx->ok()) return ctx->status;
    // Without a server run there is no object to fetch, so the rows end as soon as no operator
    // asks for more.
    if (ctx->no_server_run && !ctx->more_values) ctx->end_of_rows = true;
  }
  if (KV_STS_SUCCESS(st) && position != nullptr) ++*position;
  return st;
}

// Columns count from 1. A null return with a success status is a NULL value, so callers must test
// the status and not the pointer.
SqlValue* ColumnValue(SqlExecContext* ctx, int32_t column, KvStatus* st) {
  *st = STS_KORVANE_SUCCESS;
  if (column < 1 || column > ctx->column_count || column >= kSqlRegisterCount) {
    *st = kInvalArg;
    return nullptr;
  }
  return ctx->columns[column - 1].value;
}

const SqlPlanOperator* LastOperator(SqlExecContext* ctx, int32_t column, KvStatus* st);

// A list in a select list gives a row per element: the column's value is then the list
// stepped to the element of this row, which answers as that element alone.
bool IsListElement(const SqlValue* v) {
  return v != nullptr && sqltype::IsList(v->declaredType) && !sqlIsListValue(v) && v->workingType != sqltype::kNull;
}

KvStatus RowValue(SqlExecContext* ctx, int32_t column, int32_t* type, int32_t* encoding, const Out& out,
                  uint32_t* size) {
  if (type == nullptr || size == nullptr) return STS_KORVANE_NULLPOINTER;
  // *size carries the buffer's room in and the value's size out, so it must be read before it is
  // cleared.
  const uint32_t room = *size;
  *size = 0;
  *type = KV_NULL;
  // Column 0 is the id of the row's object. It has no allocated form, and a null buffer answers
  // kNoSpace here, whereas for other columns it asks for the size.
  if (column == 0) {
    if (out.allocated != nullptr) return kInvalArg;
    if (encoding != nullptr) *encoding = 1;
    if (out.buffer == nullptr || room < 4) return kNoSpace;
    memcpy(out.buffer, &ctx->words[0], 4);
    *type = KV_OID;
    *size = 4;
    return STS_KORVANE_SUCCESS;
  }
  KvStatus st;
  SqlValue* v = ColumnValue(ctx, column, &st);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlValue element;
  if (IsListElement(v)) {
    // Works on a copy because the column's own value must keep its list type: GetRowListElements
    // tests it to read the whole list.
    sqlCopyScalar(&element, v);
    element.declaredType = sqlListElementType(v->declaredType);
    v = &element;
  }
  ColumnType declared;
  if (const SqlPlanOperator* op = LastOperator(ctx, column, &st); op != nullptr) {
    declared.type = op->resultType().type;
  }
  return ReadValue(ctx, v, type, encoding, Out{out.buffer, room, out.allocated}, size, ListSize::kBytes,
                   declared);
}

KvStatus GetRowListElements(void* data, int32_t column, int32_t type, void* buffer, uint32_t* count,
                            uint32_t offset) {
  // Only lists that came from an attribute are served, because the elements are read from the
  // object again. Any other value, a computed list included, answers a count of 0 with success.
  SqlExecContext* ctx = Ctx(data);
  KvStatus st;
  SqlValue* v = ColumnValue(ctx, column, &st);
  if (!KV_STS_SUCCESS(st)) return st;
  if (count == nullptr) return STS_KORVANE_NULLPOINTER;
  // A list whose row gives one element still reads whole from its object.
  if (v == nullptr || !FromAttribute(v) || !(sqlTypeIsList(v->workingType) || sqltype::IsList(v->declaredType))) {
    *count = 0;
    return STS_KORVANE_SUCCESS;
  }
  return KvCtx_GetListElements(ctx->connection(), v->object, v->attribute, type, buffer, count, offset);
}

// ---------------------------------------------------------------------------------------
// Parameters

KvStatus ExceptionText(const std::string& text, int32_t* type, const Out& out, uint32_t* size) {
  *type = sqltype::kString;
  *size = static_cast<uint32_t>(text.size());
  // *size leaves out the zero byte but the buffer must hold it: a text of 5 bytes answers 5 and
  // needs 6. DeliverText differs, as its size includes the terminator.
  const uint32_t needed = *size + 1;
  return Deliver(out, needed, false, [&](uint8_t* to, uint32_t) { memcpy(to, text.c_str(), needed); });
}

KvStatus ParamValue(SqlExecContext* ctx, int32_t number, int32_t* type, int32_t* encoding, const Out& out,
                    uint32_t* size) {
  if (type == nullptr || size == nullptr) return STS_KORVANE_NULLPOINTER;
  // Takes the room out of *size before the next line clears it.
  const Out given{out.buffer, *size, out.allocated};
  *size = 0;
  *type = KV_NULL;
  if (encoding != nullptr) *encoding = 1;
  switch (number) {
    case 0:
      // No result at all answers NOVALUE, while a result that is NULL succeeds with type KV_NULL.
      if (ctx->result_value == nullptr) return STS_KORVANE_NOVALUE;
      return ReadValue(ctx, ctx->result_value, type, encoding, given, size, ListSize::kElements);
    case -1:
      return STS_KORVANE_SUCCESS;
    case -2:
      return ExceptionText(ctx->exception_name, type, given, size);
    case -3:
      *type = sqltype::kInteger;
      *size = 4;
      return Deliver(given, 4, false, [&](uint8_t* to, uint32_t) { memcpy(to, &ctx->exception_number, 4); });
    case -4:
      // An absent message reads as KV_NULL, whereas an empty one is a string of size 0.
      if (!ctx->has_exception_message) return STS_KORVANE_SUCCESS;
      return ExceptionText(ctx->exception_message, type, given, size);
    default:
      return kInvalArg;
  }
}

KvStatus ParamListElements(SqlExecContext* ctx, int32_t number, int32_t type, const Out& out, uint32_t* count) {
  SqlValue* v = ctx->result_value;
  // The type must be exactly the one the result answers as, since elements are copied without
  // conversion. String lists are refused because their elements are pointers, not plain bytes.
  if (number != 0 || v == nullptr || AnswerType(v) != type || !sqlTypeIsList(type) || type == sqltype::kStringList) {
    return kInvalArg;
  }
  if (count == nullptr) return STS_KORVANE_NULLPOINTER;
  const void* p = nullptr;
  int is_list = 0;
  const KvStatus st = v->toApiValue(ctx->connection(), type, &p, &is_list);
  if (!KV_STS_SUCCESS(st)) return st;
  const uint32_t element_size = static_cast<uint32_t>(std::max(1, sqlTypeValueSize(sqlListElementType(type))));
  // *count is the caller's capacity in elements, for the allocated form too. With a capacity of 10
  // and a list of 3 the answer is 3; with a capacity of 2 only the first two are copied.
  const uint32_t elements = p != nullptr ? std::min(*count, SqlElementReader(v).count()) : 0;
  *count = elements;
  // Room and needed are the same number here, so a short capacity gives fewer elements and not
  // kNoSpace.
  return Deliver(Out{out.buffer, elements * element_size, out.allocated}, elements * element_size, false,
                 [&](uint8_t* to, uint32_t n) {
                   if (n != 0) memcpy(to, p, n);
                 });
}

KvStatus GetParamListElements(void* data, int32_t number, int32_t type, void* buffer, uint32_t* count, uint32_t) {
  return ParamListElements(Ctx(data), number, type, Out{buffer, 0, nullptr}, count);
}
KvStatus MGetParamListElements(void* data, int32_t number, int32_t type, void** value, uint32_t* count, uint32_t) {
  if (value == nullptr) return STS_KORVANE_NULLPOINTER;
  *value = nullptr;
  return ParamListElements(Ctx(data), number, type, Out{nullptr, 0, value}, count);
}

KvStatus GetParamDimensions(void* data, int32_t, int32_t* rank, uint32_t* dimensions) {
  if (rank == nullptr || dimensions == nullptr) return STS_KORVANE_NULLPOINTER;
  *rank = 0;
  *dimensions = 0;
  const SqlValue* v = Ctx(data)->result_value;
  // A list answers one dimension with its element count; a single value, NULL or no result answers
  // rank 0.
  if (v != nullptr && !IsNull(v) && sqlTypeIsList(AnswerType(v))) {
    *rank = 1;
    *dimensions = SqlElementReader(v).count();
  }
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Columns

// The last operator of a column's list, which names and types the column.
const SqlPlanOperator* LastOperator(SqlExecContext* ctx, int32_t column, KvStatus* st) {
  *st = STS_KORVANE_SUCCESS;
  if (column < 1 || column > ctx->column_count || column >= kSqlRegisterCount) {
    *st = kInvalArg;
    return nullptr;
  }
  SqlPlanLink* l = ctx->columns[column - 1].list;
  while (l != nullptr && l->next != nullptr) l = l->next;
  // An empty list gives null with a success status; the callers then answer KV_NULL, an empty name
  // or zeros.
  return l != nullptr ? l->op : nullptr;
}

KvStatus GetColumnInfo(void* data, int32_t column, int32_t* type, char* name, uint32_t* size) {
  KvStatus st;
  const SqlPlanOperator* op = LastOperator(Ctx(data), column, &st);
  if (!KV_STS_SUCCESS(st)) return st;
  if (type == nullptr || size == nullptr) return STS_KORVANE_NULLPOINTER;
  *type = op != nullptr ? op->resultType().type : KV_NULL;
  const char* text = op != nullptr && op->text() != nullptr ? op->text() : "";
  const uint32_t length = static_cast<uint32_t>(strlen(text));
  const uint32_t room = *size;
  *size = length + 1;
  // *size is already set, so a call without a name buffer learns the room it needs.
  if (room == 0 || name == nullptr) return STS_KORVANE_SUCCESS;
  // A cut name is still a success, so the caller has to compare *size with the room it gave. A
  // name of 8 bytes in a buffer of 5 arrives as 4 bytes and the zero, with *size 9.
  const uint32_t n = std::min(length, room - 1);
  memcpy(name, text, n);
  name[n] = '\0';
  return STS_KORVANE_SUCCESS;
}

KvStatus GetColumnPrecScale(void* data, int32_t column, int32_t* precision, int32_t* scale) {
  KvStatus st;
  const SqlPlanOperator* op = LastOperator(Ctx(data), column, &st);
  if (!KV_STS_SUCCESS(st)) return st;
  if (precision == nullptr || scale == nullptr) return STS_KORVANE_NULLPOINTER;
  *precision = op != nullptr ? op->resultType().precision() : 0;
  *scale = op != nullptr ? op->resultType().scale() : 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus GetColumnMaxSize(void* data, int32_t column, uint32_t* max_size) {
  KvStatus st;
  const SqlPlanOperator* op = LastOperator(Ctx(data), column, &st);
  if (!KV_STS_SUCCESS(st)) return st;
  if (max_size == nullptr) return STS_KORVANE_NULLPOINTER;
  *max_size = 0;
  if (op == nullptr) return STS_KORVANE_SUCCESS;
  const int32_t t = op->resultType().type;
  if (sqlTypeIsList(t) || IsText(t)) {
    // Lists and texts without a positive limit answer INT_MAX; types of other kinds keep the 0 set
    // above.
    const int32_t m = op->resultType().max_size;
    *max_size = m > 0 ? static_cast<uint32_t>(m) : static_cast<uint32_t>(INT_MAX);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus NumResultCols(void* data, int32_t* count) {
  if (count == nullptr) return STS_KORVANE_NULLPOINTER;
  *count = Ctx(data)->column_count;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// On success the table refers to the context, which its free entry destroys. If the allocation
// fails, null is returned and the context is left untouched with the caller.
SqlResultAccess* sqlNewResultAccess(SqlExecContext* ctx) {
  auto* access = static_cast<SqlResultAccess*>(calloc(1, sizeof(SqlResultAccess)));
  if (access == nullptr) return nullptr;
  access->free = FreeData;
  access->position = SetRow;
  access->next_row = NextRow;
  // The same reader serves four entries, with a buffer or an allocated block and with or without
  // the encoding, so a change to ParamValue or RowValue reaches all of its forms.
  access->get_param_value = IntoBuffer<ParamValue>;
  access->mget_param_value = Allocated<ParamValue>;
  access->get_param_type_value = TypedIntoBuffer<ParamValue>;
  access->mget_param_type_value = TypedAllocated<ParamValue>;
  access->get_param_list_elements = GetParamListElements;
  access->mget_param_list_elements = MGetParamListElements;
  access->get_param_dimensions = GetParamDimensions;
  access->get_column_info = GetColumnInfo;
  access->get_column_prec_scale = GetColumnPrecScale;
  access->get_column_max_size = GetColumnMaxSize;
  access->num_result_cols = NumResultCols;
  access->get_row_value = IntoBuffer<RowValue>;
  access->mget_row_value = Allocated<RowValue>;
  access->get_row_type_value = TypedIntoBuffer<RowValue>;
  access->mget_row_type_value = TypedAllocated<RowValue>;
  access->get_row_list_elements = GetRowListElements;
  access->data = ctx;
  return access;
}
