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

// What a registered function is, and so which argument list it is called with. A caller
// asks for the kind it will call, so a stored name of another kind is never called with
// the wrong arguments. The kinds are bits: a function whose argument list suits several
// kinds is registered with all of them. kUnspecified is for functions registered without a
// kind: they are found only by a lookup that asks for no kind, never as a check, daemon,
// make-entry or print function.
enum class KvServiceKind : uint8_t { kUnspecified = 0, kCheck = 1, kDaemon = 2, kMakeEntry = 4, kPrint = 8 };

constexpr KvServiceKind operator|(KvServiceKind a, KvServiceKind b) {
  return static_cast<KvServiceKind>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// One row of a registration table; a row's own kind, when given, overrides the table's.
struct KvServiceRow {
  const char* name;
  KvServiceFunction function;
  KvServiceKind kind = KvServiceKind::kUnspecified;
};

class KvServiceRegistry {
 public:
  // Buckets of the registry's map, made by the first registration.
  static constexpr int32_t kBuckets = 50;

  // Stores function and flag under name. A name already registered is refused with
  // SFUNCREDEFINED (formatted with the name) unless replace is set, in which case its
  // entry is updated in place (a replacement of unspecified kind keeps the entry's kind).
  // MEMORYFAULT when the registry or the entry cannot be made.
  static KvStatus Register(const char* name, KvServiceFunction function, int flag, int replace,
                           KvServiceKind kind = KvServiceKind::kUnspecified);

  // Register for each of the count rows in order; the first failure is returned.
  static KvStatus RegisterTable(int32_t count, const KvServiceRow* rows, int flag, int replace,
                                KvServiceKind kind = KvServiceKind::kUnspecified);

  // The function registered under name (names compare ignoring ASCII case); null when
  // absent, when only_unflagged is set and the entry was registered with a non-zero
  // flag, or when kind is given and the entry was not registered as one of its kinds
  // (an entry registered without a kind is not found under any kind).
  static KvServiceFunction Find(const char* name, int only_unflagged,
                                KvServiceKind kind = KvServiceKind::kUnspecified);
};

#endif  // KVOBJECTS_SERVICEREGISTRY_H
