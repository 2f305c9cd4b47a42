// Value cells made from parse-tree constants, and constants converted in place.
#ifndef KVSQL_VALUENODE_H
#define KVSQL_VALUENODE_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/sqlnode.h"
#include "kvsqlvalue/sqlvalue.h"

// A new cell (the caller deletes it) holding the value of a constant node: NULL (4);
// binary data (5, 6, 7, 39) as bytes of type 39; boolean (10); string (14) with the
// node's encoding; double (18); date (26) and timestamp (30); interval (34); a 64-bit
// integer (50), declared integer (46) when it lies within -2147483647..2147483647;
// numeric (54); the NULL operand of IS NULL (63); a class or relationship reference
// (64) as an object id naming it; UNKNOWN (68). Null for a node that is no constant,
// for any other type, and when the cell or its data cannot be had.
SqlValue* sqlValueFromNode(const SqlNode* node);

// A double (18), integer (50) or numeric (54) constant used as another type: its value
// is cast to target (numeric targets with precision and scale) and stored back into
// the node, whose type becomes the target's working type (texts go to ctx's arena).
// Other nodes are left as they are. The cast's failure is returned, the node unchanged.
KvStatus sqlConvertConstant(SqlStatementContext* ctx, SqlNode* node, int32_t target, int32_t precision,
                            int32_t scale);

// Makes node a constant holding the cell's value, typed by the cell's working type (a
// timestamp result keeps the node's date or timestamp type); INVALID_NUM_VALUE for a
// value a constant cannot hold.
KvStatus sqlStoreValueInConstant(SqlStatementContext* ctx, const SqlValue& cell, SqlNode* node);

#endif  // KVSQL_VALUENODE_H
