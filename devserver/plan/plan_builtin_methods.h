// The methods every selection and every object answers to without a stored plan. A
// call node (123) whose method id is one of theirs names it:
//
//   on an object:     11 isMetaSchema, 12 isPredefinedObject (BOOLEAN);
//   on a selection:   14 COUNT (INTEGER), 15 REMOVE(object) (BOOLEAN), 16 REMOVE_AT(i),
//                     17 CLEAR, 18 GET(i) (object), 19 ADD(object), 20 SET(i, object),
//                     21 CONTAINS(object) (BOOLEAN), 22 ADD_ALL(selection),
//                     23 INSERT(i, object).
//
// A selection is the object-id list in the receiver's register, changed there in place,
// so the variable or parameter that register belongs to holds the change. It holds each
// object once, as a client's selection does: adding, inserting or setting an object it
// holds already leaves it as it is. Positions count from 1; INSERT takes 1 to one past
// the end. A register still NULL is an empty selection.
#ifndef KVS_PLAN_BUILTIN_METHODS_H
#define KVS_PLAN_BUILTIN_METHODS_H

#include <cstdint>
#include <vector>

#include "kvbase/status.h"
#include "kvsqlvalue/sqlvalue.h"
#include "kvstore/store.h"
#include "plan_blocks.h"

namespace kvs {

// Whether a call's method id names a built-in method. The client gives them the fixed
// ids 11, 12 and 14 to 23; on this server those are always predefined meta-schema
// objects (the bootstrap takes the first identifiers), never stored methods, while a
// stored method's own id may well be below 256.
inline bool IsBuiltinMethod(uint32_t method) { return method == 11 || method == 12 || (method >= 14 && method <= 23); }

// Runs selection method `method` on `selection` with `arguments` (the call's argument
// registers' cells, null for an empty register), its answer into `result`.
// SQLOUTOFBOUNDS for a position outside the selection, SQLNULLOBJECT for adding,
// inserting or setting NULL, SQLRUNTIMEERR for an id that is no selection method, a
// receiver that is neither a selection nor NULL, or arguments of the wrong number or
// kind. A failed call leaves the selection as it was.
KvStatus RunSelectionMethod(uint32_t method, SqlValue* selection, const std::vector<const SqlValue*>& arguments,
                            SqlValue* result);

// Runs object method `method` (11 or 12) on `object`: whether it is one of the
// meta-schema's predefined objects (for 11 the receiver is a class). SQLRUNTIMEERR for
// another id or arguments given.
KvStatus RunObjectMethod(uint32_t method, const kvstore::Store& store, const kvstore::ReadView& view,
                         uint32_t object, size_t arguments, SqlValue* result);

// Target kinds of a call node.
constexpr uint8_t kCallTargetSelf = 1;
constexpr uint8_t kCallTargetFromVariable = 2;
constexpr uint8_t kCallTargetRegister = 3;

// The object a call's target names: SELF (`self`), the object bound to a FROM variable's
// register, or the object a value register holds; 0 when it names none (a static call,
// a register holding no object). False when reading the FROM variable failed the run.
bool CallTargetObject(BlockHost& host, uint8_t kind, uint32_t target, uint32_t self, uint32_t* object);

// Runs a built-in call for the block runner: the receiver by the call's target kind and
// register (`self` for SELF), `registers` the call's result register and then its
// arguments. Whether the row goes on; a failure is the run's.
bool RunBuiltinCall(BlockHost& host, uint32_t method, uint8_t target_kind, uint32_t target, uint32_t self,
                    const std::vector<uint32_t>& registers);

}  // namespace kvs

#endif
