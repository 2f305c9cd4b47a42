// What the operator files share: meta-schema reads made while nodes are written, and
// the list-valued reads of the client interface.
#ifndef KVSQL_PLAN_OPS_SUPPORT_H
#define KVSQL_PLAN_OPS_SUPPORT_H

#include <cstdint>
#include <vector>

#include "callforms.h"
#include "korvane.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsqlvalue/rowtests.h"

// The subclasses of a class; false (list empty) when the read fails or they are more
// than `room`.
bool sqlReadSubclasses(KvContext* connection, KvOid class_oid, uint32_t room, std::vector<KvOid>* out);
// The one successor of a relationship through "KvInverseRelationship"; false when none.
bool sqlReadInverse(KvContext* connection, KvOid relationship, KvOid* inverse);
// All successors of object through relationship (KvCtx_MGetSuccessors).
KvStatus sqlReadSuccessors(KvContext* connection, KvOid object, KvOid relationship, std::vector<KvOid>* out);
// Writes words in the server's order from `at`.
void sqlPutWords(const SqlNodeOut& out, uint32_t at, const std::vector<KvOid>& words);

// The object a value holds (type 1); 0 for any other value.
KvOid sqlObjectOf(const SqlValue* value);
// Reads attribute of object into v (its type and length asked first).
KvStatus sqlReadAttribute(KvContext* connection, KvOid object, KvOid attribute, SqlValue* v);


#endif  // KVSQL_PLAN_OPS_SUPPORT_H
