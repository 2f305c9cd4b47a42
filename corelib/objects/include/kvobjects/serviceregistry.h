// The process-wide registry of service functions (checks, daemons, make-entry and print
// functions), found by name when a meta-schema property or a dictionary names one.
//
// Threading: shared by every connection and thread; each operation runs under the
// registry's own lock. Registered functions live for the process.
#ifndef KVOBJECTS_SERVICEREGISTRY_H
#define KVOBJECTS_SERVICEREGISTRY_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/collections.h"

// One row of a registration table.
struct KvServiceRow {
  const char* name;
  KvServiceFunction function;
};

class KvServiceRegistry {
 public:
  // Buckets of the registry's map, made by the first registration.
  static constexpr int32_t kBuckets = 50;

  // Stores function and flag under name. A name already registered is refused with
  // SFUNCREDEFINED (formatted with the name) unless replace is set, in which case its
  // entry is updated in place. MEMORYFAULT when the registry or the entry cannot be made.
  static KvStatus Register(const char* name, KvServiceFunction function, int flag, int replace);

  // Register for each of the count rows in order; the first failure is returned.
  static KvStatus RegisterTable(int32_t count, const KvServiceRow* rows, int flag, int replace);

  // The function registered under name (names compare ignoring ASCII case); null when
  // absent, or when only_unflagged is set and the entry was registered with a non-zero
  // flag.
  static KvServiceFunction Find(const char* name, int only_unflagged);
};

#endif  // KVOBJECTS_SERVICEREGISTRY_H
