// Checks and daemons of the meta-schema: the service functions that enforce the rules of
// schema changes on the client. A check validates one property value of one object; a
// daemon runs before or after a change of a property value or of a relationship. Both are
// registered by name in the service registry at the library's one-time start and found
// there through the meta-schema's daemon attachments.
//
// Calling forms:
//   check  (cache, argument count 6, value type code, copy of the value in the caller's
//          form, rank, dimensions, attribute, object) -- KvAttributeCheck
//   daemon (cache, argument count 2, object, property) -- KvAttributeHook
// A check called with fewer than 6 arguments, or a daemon with fewer than 2, fails with
// INSUFARGS. Failures are formatted into the calling thread's error record, naming
// objects by their display names; nothing done before a failure is undone. Whoever runs a
// daemon sets the thread's check-error flag when it fails (KvCallDaemon does).
//
// Threading: the functions keep no state of their own; the pending list below is per
// thread, like the connection a thread uses.
#ifndef KVOBJECTS_CHECKS_H
#define KVOBJECTS_CHECKS_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/errstate.h"
#include "kvobjects/serviceregistry.h"

class KvObjCache;

// Checks, in registration order.
KvStatus KvCheckNotEmptyString(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                               uint32_t* dims, KvOid attribute, KvOid object);
KvStatus KvCheckStringFrom1To256(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                                 uint32_t* dims, KvOid attribute, KvOid object);
KvStatus KvCheckZeroOrOne(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                          uint32_t* dims, KvOid attribute, KvOid object);
// Registered with the checks but run as a before-update daemon: refuses a change of a
// predefined object (METASCHEMAOBJECT). Needs 2 arguments.
KvStatus KvCheckMetaSchema(KvObjCache* cache, int32_t argc, KvOid object, KvOid property);
KvStatus KvCheckCardinality(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                            uint32_t* dims, KvOid attribute, KvOid object);
KvStatus KvCheckType(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank, uint32_t* dims,
                     KvOid attribute, KvOid object);
KvStatus KvCheckCriteriaOrder(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                              uint32_t* dims, KvOid attribute, KvOid object);
// Prints "CHECK DEPENDENCIES: class %d prop %d" with its third and fourth arguments (the
// type code and the low word of the value) and succeeds.
KvStatus KvCheckDependencies(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                             uint32_t* dims, KvOid attribute, KvOid object);
KvStatus KvCheckPrecScale(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                          uint32_t* dims, KvOid attribute, KvOid object);

// The built-in before-update hook of KvName, KvCardinality and KvPreserveOrder in data
// access mode 2: "check-meta-schema", then the old value kept in the context's scratch
// words for the after-update daemon (a copy of the old name of a schema object, a copy of
// the old cardinality, the old preserve-order flag).
KvStatus KvBuiltInBeforeUpdate(KvObjCache* cache, int32_t argc, KvOid object, KvOid property);

// The successors that the running add or remove operation adds or removes, which the
// before- and after-daemons of relationships read. The property operations set them
// before running the daemons and clear them afterwards; the list is borrowed.
void KvSetDaemonPending(int32_t count, const KvOid* oids);
void KvClearDaemonPending();
namespace kv {
// The list set last (*oids null and 0 when none).
int32_t DaemonPending(const KvOid** oids);
}  // namespace kv

// Runs a daemon with argument count 2; a failure sets the thread's check-error flag.
KvStatus KvCallDaemon(KvAttributeHook daemon, KvObjCache* cache, KvOid object, KvOid property);

// The registration tables, in registration order.
constexpr int32_t kKvCheckFunctionCount = 9;
constexpr int32_t kKvDaemonFunctionCount = 33;
extern const KvServiceRow KvCheckFunctionTable[kKvCheckFunctionCount];
extern const KvServiceRow KvDaemonFunctionTable[kKvDaemonFunctionCount];

// Registers the checks (flag 0), respectively the daemons (flag 1), replacing nothing; the
// first failure is returned.
KvStatus KvCheckFunctions();
KvStatus KvDaemonFunctions();

// The registration step of the one-time start: checks, print and make-entry functions,
// daemons; the first failure ends it.
KvStatus KvRegisterServiceFunctions();

#endif  // KVOBJECTS_CHECKS_H
