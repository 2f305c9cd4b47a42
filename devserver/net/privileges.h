// Who may call what: the one table of the privilege each server operation needs. Every
// call passes through it before its handler runs; a call the caller's privilege does not
// reach is answered KVS OPDENIED and its handler never runs. Operations that can reach
// another session's transactions or another user's account name a second privilege,
// which the handler asks for (ServerCall::MayActForOthers) when the call does reach
// them. An operation without a row needs an administrator, so an operation added
// without its row is closed rather than open.
//
// Privileges are the users' levels (user_store.h): 0 reads, 1 also writes data,
// versions, locks and identifiers, 2 administers. Without access control every session
// is an administrator.
#ifndef KVS_PRIVILEGES_H
#define KVS_PRIVILEGES_H

#include <cstdint>
#include <vector>

#include "kvrpc/optable.h"

namespace kvs {

struct OperationPrivilege {
  kvrpc::OpId op;
  uint32_t required;     // to call the operation at all
  uint32_t over_others;  // to reach another session's transactions or another user
};

// Every row, in operation order.
const std::vector<OperationPrivilege>& PrivilegeTable();

// The row of `op`; an administrator's row for an operation the table does not list.
OperationPrivilege PrivilegeOf(kvrpc::OpId op);

// Whether a session of `privilege` may call `op`.
inline bool MayCall(uint32_t privilege, kvrpc::OpId op) { return privilege >= PrivilegeOf(op).required; }

}  // namespace kvs

#endif
