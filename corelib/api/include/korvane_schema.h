/* Types and constants of the schema queries. Included by korvane.h. */
#ifndef KORVANE_SCHEMA_H
#define KORVANE_SCHEMA_H

#include <stdint.h>

/* One criterion of an index description (16 bytes, 32-bit words in host order). */
typedef struct KvIndexCriterionDescription {
  int32_t attribute;  /* the criterion's attribute */
  int32_t basic_type; /* basic type code of the attribute's type */
  int32_t value_size; /* bytes the caller provides for one value of the criterion */
  int32_t ascending;  /* 1 ascending, 0 descending */
} KvIndexCriterionDescription;

/* Description of an index (72 bytes), filled by KvCtxGetIndexInfo and allocated by
 * KvCtxMGetIndexInfo. Entries beyond criterion_count are not set. */
typedef struct KvIndexDescription {
  int32_t index;           /* the index's identifier */
  int32_t criterion_count; /* 1 .. KV_MAX_CRITERIA */
  KvIndexCriterionDescription criteria[4];
} KvIndexDescription;

#endif /* KORVANE_SCHEMA_H */
