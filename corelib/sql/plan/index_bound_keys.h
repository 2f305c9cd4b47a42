// The key values an index scan run on the client hands the index stream for its bounds.
//
// The stream looks a key value up as the value an object would keep under the
// criterion's attribute: it rounds a numeric half up to the attribute's scale and refuses
// what the attribute refuses (a numeric past its range, a text past its maximum size).
// A bound is no such value: it may be wider than its predicate (the scan's row sub-list
// decides each row) but never narrower, and never a failure. So a bound with no exact
// key takes the nearest key that passes every stored value the bound passes (the next
// whole number or scaled numeric inside the range, the next real outward, a text cut as
// stored texts are, a time's day for a date) and holds inclusively, and one that has no
// key at all (past the criterion's range) is left open.
#ifndef KVSQL_PLAN_INDEX_BOUND_KEYS_H
#define KVSQL_PLAN_INDEX_BOUND_KEYS_H

#include <cstdint>
#include <vector>

#include "korvane.h"
#include "kvsqlvalue/sqlvalue.h"

// What a bound's key needs of its criterion.
struct SqlBoundCriterion {
  int32_t basic_type = 0;  // the criterion attribute's basic type (a list's elements key as its scalar)
  int32_t size = 0;        // for texts, the bytes of its key segment; else unused
  bool ascending = true;   // the criterion's order in the index
  int32_t precision = 0;   // for numerics, the attribute's precision and scale (both 0: the
  int32_t scale = 0;       // defaults an attribute without them keeps numerics at)
};

struct SqlBoundKey {
  std::vector<uint8_t> bytes;  // the value in the form the index stream takes for the criterion
  bool exact = true;           // false: another value's key, so the bound must be inclusive
};

// The key of `value` as the low (start, `low` true) or high bound of the criterion, in
// the index's order (the low bound of a descending criterion is its highest value).
// False when the bound has no key and stays open.
bool sqlBoundKey(KvContext* connection, const SqlValue* value, const SqlBoundCriterion& criterion, bool low,
                 SqlBoundKey* key);

#endif  // KVSQL_PLAN_INDEX_BOUND_KEYS_H
