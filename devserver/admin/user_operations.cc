// Operations on database users. Who may call which is the privilege table's to
// say: changes to other users are an administrator's (with no access control
// every session counts as one). Passwords arrive only as hashes and are
// compared as such, each check through the server's credential check, which
// logs a failure and slows the guessing of a name.
#include <string>

#include "kvs_errors.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// The user named by a 32-byte name field. A field without a NUL holds 32
// characters, one more than a name may have.
KvStatus NameField(const ServerCall& call, uint32_t index, std::string* name) {
  uint32_t length = 0;
  const uint8_t* bytes = call.Bytes(index, &length);
  *name = call.Text(index);
  if (bytes != nullptr && name->size() == length) return STS_KVS_INVUSERNAMELEN;
  return kSuccess;
}

// A name for a new or changed user: 1..31 printable characters.
KvStatus CheckedName(const ServerCall& call, uint32_t index, std::string* name) {
  const KvStatus status = NameField(call, index, name);
  if (!KV_STS_SUCCESS(status)) return status;
  if (name->empty()) return STS_KVS_INVUSERNAMELEN;
  if (!ValidUserName(*name)) return Failure(STS_KVS_INVUSER);
  return kSuccess;
}

// A hash field: the hash up to its NUL; 32 zero bytes mean no password.
KvStatus HashField(const ServerCall& call, uint32_t index, std::string* hash) {
  *hash = call.Text(index);
  return ValidPasswordHash(*hash) ? kSuccess : STS_KVS_INVPASSWD;
}

KvStatus Logged(ServerCall& call, KvStatus status, const std::string& what) {
  if (KV_STS_SUCCESS(status)) call.server.log().Line(what + " by " + call.session.user);
  return status;
}

KvStatus AddUser(ServerCall& call) {
  std::string name;
  std::string hash;
  KvStatus status = CheckedName(call, 0, &name);
  if (KV_STS_SUCCESS(status)) status = HashField(call, 2, &hash);
  if (!KV_STS_SUCCESS(status)) return status;
  return Logged(call, call.server.users().Add(name, call.Value(1), hash), "User " + name + " added");
}

// A user with sessions is not removed (USERCONNECTED): the administrator ends them first
// (kvs_conn_kill), which aborts their transactions. A session that logs in while the user
// is removed is refused at its next call (session.h).
KvStatus DropUser(ServerCall& call) {
  std::string name;
  const KvStatus status = NameField(call, 0, &name);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t sessions = 0;
  call.server.administration().connections.List(0, name, &sessions);
  if (!name.empty() && sessions != 0) return Failure(STS_KVS_USERCONNECTED);
  return Logged(call, call.server.users().Drop(name), "User " + name + " removed");
}

KvStatus GrantUserPrivilege(ServerCall& call) {
  std::string name;
  const KvStatus status = NameField(call, 0, &name);
  if (!KV_STS_SUCCESS(status)) return status;
  const uint32_t privilege = call.Value(1);
  return Logged(call, call.server.users().SetPrivilege(name, privilege),
                "User " + name + " given privilege " + std::to_string(privilege));
}

KvStatus SetUserPassword(ServerCall& call) {
  std::string name;
  std::string hash;
  KvStatus status = NameField(call, 0, &name);
  if (KV_STS_SUCCESS(status)) status = HashField(call, 1, &hash);
  if (!KV_STS_SUCCESS(status)) return status;
  return Logged(call, call.server.users().SetPassword(name, hash), "Password of user " + name + " set");
}

// A user changes a password by knowing the old one; an empty name means the
// session's own user. Another user's password needs an administrator too.
KvStatus SetPassword(ServerCall& call) {
  std::string name;
  std::string old_hash;
  std::string new_hash;
  KvStatus status = NameField(call, 0, &name);
  if (KV_STS_SUCCESS(status)) status = HashField(call, 1, &old_hash);
  if (KV_STS_SUCCESS(status)) status = HashField(call, 2, &new_hash);
  if (!KV_STS_SUCCESS(status)) return status;
  if (name.empty()) name = call.session.user;
  if (name != call.session.user && !call.MayActForOthers()) return STS_KVS_OPDENIED;
  UserRecord record;
  if (!call.server.users().Find(name, &record)) return Failure(STS_KVS_USERNOTFOUND);
  const bool old_matches =
      record.hash.empty()
          ? old_hash.empty()
          : call.server.CheckPassword(name, old_hash, call.session.host, "Password change", nullptr);
  if (!old_matches) return STS_KVS_OPDENIED;
  return Logged(call, call.server.users().SetPassword(name, new_hash),
                "Password of user " + name + " changed");
}

KvStatus GetUserInfo(ServerCall& call) {
  if (!call.server.settings().security) return STS_KVS_NOSECURITY;
  std::string name;
  std::string hash;
  KvStatus status = NameField(call, 0, &name);
  if (KV_STS_SUCCESS(status)) status = HashField(call, 1, &hash);
  if (!KV_STS_SUCCESS(status)) return STS_KVS_OPDENIED;
  if (name.empty()) name = call.session.user;
  UserRecord record;
  if (!call.server.CheckPassword(name, hash, call.session.host, "Password check", &record)) {
    return STS_KVS_OPDENIED;
  }
  call.SetInt(2, record.privilege);
  return kSuccess;
}

// Position 0 starts the list; each answer moves the position past the user
// it returns. The second out value is not used by this server.
KvStatus EnumerateUsers(ServerCall& call) {
  uint32_t position = 0;
  if (!call.Int(0, &position)) return STS_KVS_NULLPTR;
  std::string name;
  UserRecord record;
  if (!call.server.users().At(position, &name, &record)) return STS_KVS_ENDOFSTREAM;
  call.SetBytes(1, name.c_str(), name.size() + 1);
  call.SetInt(2, record.privilege);
  call.SetInt(3, 0);
  call.SetInt(0, position + 1);
  return kSuccess;
}

}  // namespace

void RegisterUserOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_rpc_add_user, &AddUser);
  table->Set(kvrpc::kOp_kvs_rpc_drop_user, &DropUser);
  table->Set(kvrpc::kOp_kvs_rpc_grant_user_priv, &GrantUserPrivilege);
  table->Set(kvrpc::kOp_kvs_rpc_set_user_passwd, &SetUserPassword);
  table->Set(kvrpc::kOp_kvs_rpc_set_passwd, &SetPassword);
  table->Set(kvrpc::kOp_kvs_rpc_get_user_info, &GetUserInfo);
  table->Set(kvrpc::kOp_kvs_user_enum, &EnumerateUsers);
}

}  // namespace kvs
