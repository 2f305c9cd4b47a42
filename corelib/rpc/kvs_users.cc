// Database users: names and passwords checked and put into the 32-byte fields
// that travel, passwords only as their hash.
#include <cstring>

#include "kvbase/kvcrypt.h"
#include "kvrpc/kvs_ops.h"

namespace {

constexpr size_t kFieldSize = 32;
constexpr int kCryptPasses = 27;
// The highest level kvs_add_user accepts: 2 passes, 3 returns STS_KVS_INVUSERPRIV.
constexpr uint32_t kMaxPrivilege = 2;

// Wrapping the array in a struct lets the helpers below return a whole field by value.
struct Field {
  char bytes[kFieldSize];
};

// True when a text fits a field with its terminator (at most 31 characters).
bool FitsField(const char* text) { return text == nullptr || strnlen(text, kFieldSize) < kFieldSize; }

// Copies at most 31 bytes into a zeroed field, so the last byte stays zero and the text is
// terminated. A null name gives 32 zero bytes.
Field NameField(const char* name) {
  Field f{};
  if (name != nullptr) std::memcpy(f.bytes, name, strnlen(name, kFieldSize - 1));
  return f;
}

// The hash salted with the password's own first characters; 32 zero bytes
// for no password. The reentrant hash keeps concurrent callers apart.
Field PasswordField(const char* password) {
  Field f{};
  if (password == nullptr) return f;
  char hash[KVS_CRYPT_LEN + 1];
  kvbase::KvCryptPasses(password, password, kCryptPasses, hash);
  // Only the KVS_CRYPT_LEN bytes of the hash travel, without the buffer's extra byte; whatever
  // they don't cover in the field stays zero.
  std::memcpy(f.bytes, hash, KVS_CRYPT_LEN);
  std::memset(hash, 0, sizeof hash);
  return f;
}

}  // namespace

KV_BEGIN_C

KvStatus kvs_add_user(const char* user, uint32_t privilege, const char* password) {
  // Null needs its own test, because FitsField accepts it. A null password does pass and travels
  // as 32 zero bytes.
  if (user == nullptr) return STS_KVS_NULLPTR;
  if (!FitsField(user)) return STS_KVS_INVUSERNAMELEN;
  if (privilege > kMaxPrivilege) return STS_KVS_INVUSERPRIV;
  if (!FitsField(password)) return STS_KVS_INVPASSWDLEN;
  Field pw = PasswordField(password);
  Field name = NameField(user);
  return kvs_rpc_add_user(name.bytes, privilege, pw.bytes, nullptr);
}

KvStatus kvs_drop_user(const char* user) {
  if (user == nullptr) return STS_KVS_NULLPTR;
  Field name = NameField(user);
  return kvs_rpc_drop_user(name.bytes, nullptr);
}

KvStatus kvs_grant_user_priv(const char* user, uint32_t privilege) {
  if (user == nullptr) return STS_KVS_NULLPTR;
  Field name = NameField(user);
  return kvs_rpc_grant_user_priv(name.bytes, privilege, nullptr);
}

KvStatus kvs_set_user_passwd(const char* user, const char* password) {
  if (user == nullptr) return STS_KVS_NULLPTR;
  if (!FitsField(user)) return STS_KVS_INVUSERNAMELEN;
  if (!FitsField(password)) return STS_KVS_INVPASSWDLEN;
  // The hash is made here, so the operation receives the field and not the password's text.
  Field pw = PasswordField(password);
  Field name = NameField(user);
  return kvs_rpc_set_user_passwd(name.bytes, pw.bytes, nullptr);
}

// Unlike kvs_set_user_passwd, this takes the old password too and lets a null user through, which
// travels as a zeroed name field.
KvStatus kvs_set_passwd(const char* user, const char* old_password, const char* new_password) {
  if (!FitsField(user)) return STS_KVS_INVUSERNAMELEN;
  if (!FitsField(old_password) || !FitsField(new_password)) return STS_KVS_INVPASSWDLEN;
  // Each password is hashed with its own salt, so the two fields are independent of each other.
  Field old_pw = PasswordField(old_password);
  Field new_pw = PasswordField(new_password);
  Field name = NameField(user);
  return kvs_rpc_set_passwd(name.bytes, old_pw.bytes, new_pw.bytes, nullptr);
}

KvStatus kvs_get_user_info(const char* user, const char* password, int32_t* privilege) {
  // Only the output pointer is required; a null user or password passes the length checks and
  // becomes a zeroed field.
  if (privilege == nullptr) return STS_KVS_NULLPTR;
  if (!FitsField(user)) return STS_KVS_INVUSERNAMELEN;
  if (!FitsField(password)) return STS_KVS_INVPASSWDLEN;
  Field pw = PasswordField(password);
  Field name = NameField(user);
  return kvs_rpc_get_user_info(name.bytes, pw.bytes, privilege);
}

KV_END_C
