// The key range an index scan of a plan reads: the bounds of its criteria, made into
// keys laid out as the index's descriptor says (host order, as the store compares them).
// Low and high bounds are the range's start and end in the index's own order, which runs
// from the highest value down on a descending criterion.
//
// A bound that cannot be made exactly (a fraction against an integer key, a text longer
// than its segment, a number past the segment's range) is rounded outward or left open:
// the range may hold more entries than the predicates pass, never fewer, since the
// scan's row sub-list decides each row.
#ifndef KVS_PLAN_INDEX_BOUNDS_H
#define KVS_PLAN_INDEX_BOUNDS_H

#include <cstdint>

#include "kvrpc/keydsc.h"
#include "kvsqlvalue/sqlvalue.h"
#include "kvstore/store.h"

namespace kvs {

// One criterion of an index-scan node: its bound values (null: open) with their modes
// (low 2 >=, 3 >; high 4 <=, 5 <; 6 none), the criterion's value type (0 when the node
// does not name it) and, for scaled numerics, its scale.
struct CriterionBounds {
  const SqlValue* low = nullptr;
  const SqlValue* high = nullptr;
  uint8_t low_mode = kvstore::kBoundNone;
  uint8_t high_mode = kvstore::kBoundNone;
  uint8_t value_type = 0;
  uint8_t scale = 0;
};

// The range of `count` criteria over an index of descriptor `dsc`.
kvstore::IndexRange IndexBoundsOf(const kvs_key_dsc& dsc, const CriterionBounds* criteria, int count);

}  // namespace kvs

#endif
