// Checking stored-method signatures: a call's arguments against the called method's
// signature, and a new method's header against the method it overrides.
#ifndef KVSQL_METHOD_SIGNATURES_H
#define KVSQL_METHOD_SIGNATURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvsql/methods.h"

// A signature decoded: entry 0 is the return type, then the parameters in order.
struct SqlMethodSignature {
  std::vector<SqlParamInfo> entries;
  std::vector<int32_t> modes;
  int32_t parameters() const { return static_cast<int32_t>(entries.size()) - 1; }
};

// Decodes signature bytes; INVALARG for bytes that break inside an entry.
KvStatus sqlParseSignature(const std::string& bytes, SqlMethodSignature* signature);

// The "KvSignature" bytes of a stored method.
KvStatus sqlReadSignatureBytes(KvContext* connection, KvOid method, std::string* bytes);
// Reads and decodes the "KvSignature" of a stored method.
KvStatus sqlReadMethodSignature(KvContext* connection, KvOid method, SqlMethodSignature* signature);

// Compares the new method's header (its return type and declared parameters) with the
// overridden method's signature: INVALID_SIGNATURE, TOO_FEW_ARGUMENTS or
// TOO_MANY_ARGUMENTS, reported with the method's name.
KvStatus sqlCheckDefinitionSignature(SqlStatementContext* ctx, const SqlDdlMethod* method, KvOid inherited);

// Checks a call's arguments against the method's signature (a built-in's, or a
// relationship's used as a method) and gives the call its return type:
// TOO_FEW_ARGUMENTS, INVALID_PARAMETER ("at position n") or TOO_MANY_ARGUMENTS.
KvStatus sqlCheckCallSignature(SqlStatementContext* ctx, SqlMethodCall* call, KvOid method, bool relationship,
                               bool builtin);

#endif  // KVSQL_METHOD_SIGNATURES_H
