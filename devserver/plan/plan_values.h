// Values of a plan run: the value registers a request brings (its constants) and the
// cells the server makes from stored attribute values.
#ifndef KVS_PLAN_VALUES_H
#define KVS_PLAN_VALUES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "attribute_keys.h"
#include "kvbase/status.h"
#include "kvsqlvalue/sqlvalue.h"
#include "plan_reader.h"

namespace kvs {

// The value registers of one run: each a cell or none, with its pending flag (a pending
// register is computed by the node that produces it; one that is not holds its value).
class PlanRegisters {
 public:
  // Reads the constant images and the pending flags of the request; SQLRUNTIMEERR when
  // an image or its data lie outside the request.
  KvStatus Load(const PlanReader& reader, const uint8_t* request, size_t size);

  // The cell of register r; null when r holds none or is past the table.
  SqlValue* Value(uint32_t r) const { return r < cells_.size() ? cells_[r].get() : nullptr; }
  // The cell of register r, made empty first when it has none; null past the table.
  SqlValue* ValueOrNew(uint32_t r);
  // Reads constant image `from` again into `into` (a default value given to a row).
  KvStatus CopyConstant(uint32_t from, SqlValue* into) const;
  // Takes the cell of register r out, leaving the register NULL; null past the table.
  std::unique_ptr<SqlValue> Take(uint32_t r);
  bool Valid(uint32_t r) const { return r < cells_.size(); }
  bool Pending(uint32_t r) const { return r >= pending_.size() || pending_[r] != 0; }
  void SetPending(uint32_t r, bool on) {
    if (r < pending_.size()) pending_[r] = on ? 1 : 0;
  }

 private:
  std::vector<std::unique_ptr<SqlValue>> cells_;
  std::vector<const uint8_t*> images_;  // of the constants, by register
  const PlanReader* reader_ = nullptr;
  std::vector<uint8_t> pending_;
};

// A copy of `from` into `to` (which keeps its register): a scalar, or an object-id list
// (a selection); false for another list.
bool CopyValue(SqlValue* to, const SqlValue* from);

// No value, or a NULL one.
inline bool IsNullValue(const SqlValue* v) { return v == nullptr || v->workingType == sqltype::kNull; }

// The object an object-id value holds, 0 for any other value or none. A value read
// from an attribute keeps its id beside the payload, one made from a constant in it.
uint32_t HeldObject(const SqlValue* v);

// Makes `cell` (of register `reg`) the object `oid` as a value computed from a row: the id
// in the payload, where REF and the reply read it, and beside it.
void SetObjectValue(SqlValue* cell, uint32_t oid, uint32_t reg);

// A list cell of list type `type` (its working type one of the list types or the
// object-id list) holding `values` in order; a missing or NULL value is a zero element
// (a null text in a string list). SQLRUNTIMEERR for a type no list is made of.
KvStatus ListOfValues(int32_t type, const std::vector<const SqlValue*>& values, SqlValue* list);

// Reads one stored value into `cell` as the client reads an attribute: integers as
// 64-bit integers, floats as doubles, texts without their terminator, a scaled-integer
// numeric as the numeric of `precision` and `scale`, a date as the timestamp of its
// day's start, a list as a list of those (elements the server holds as a large value
// read through `large`). A missing value is NULL.
// SQLRUNTIMEERR for a value the block cannot hold or a type a plan does not read.
KvStatus StoredValueCell(const AttributeView* value, bool foreign, uint8_t precision, uint8_t scale,
                         const LargeValueReader& large, SqlValue* cell);

}  // namespace kvs

#endif
