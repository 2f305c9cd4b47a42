// Signatures of stored and built-in methods, and the checks of calls and overriding
// headers against them.
#include <cstdio>
#include <cstring>

#include "kvsql/method_signatures.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"

namespace {

// Turns method signatures, whether stored, built in or composed for a relationship, into one byte
// form, decodes that into entries, and holds calls and overriding headers against them. The form
// is a parameter count, the result's entry, then one entry per parameter, so entry 0 is the result
// and parameters count from 1. Built-in signatures are written by the Put helpers and parsed by
// the same decoder that reads stored ones, so writers and decoder must change together. The two
// checks walk the entries in step with the arguments or declared parameters and report a mismatch
// on the statement.
KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

constexpr uint8_t kTypedForm = 1;
constexpr uint8_t kObjectForm = 2;
constexpr uint8_t kInMode = 1;

// Writes the id as upper-case hexadecimal text closed by a zero byte: 0x1A2F becomes 1, A, 2, F
// and zero. The text has no fixed width, so the zero byte is what separates it from the mode that
// follows.
void PutClassId(std::string* out, KvOid class_id) {
  char hex[16];
  snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(class_id));
  out->append(hex);
  out->push_back('\0');
}

void PutObject(std::string* out, KvOid class_id, uint8_t mode) {
  out->push_back(static_cast<char>(kObjectForm));
  PutClassId(out, class_id);
  out->push_back(static_cast<char>(mode));
}

// Type and mode take one byte each, so a type code must fit into a byte to survive the round trip.
void PutTyped(std::string* out, int32_t type, uint8_t mode) {
  out->push_back(static_cast<char>(kTypedForm));
  out->push_back(static_cast<char>(type));
  out->push_back(static_cast<char>(mode));
}

// A selection uses the typed form but carries a class id between type and mode, which a plain
// typed entry lacks.
void PutSelection(std::string* out, KvOid class_id, uint8_t mode) {
  out->push_back(static_cast<char>(kTypedForm));
  out->push_back(static_cast<char>(kSqlOidList));
  PutClassId(out, class_id);
  out->push_back(static_cast<char>(mode));
}

// The relationship's only successor class; 0 when it has none or several.
KvOid OnlySuccessorClass(KvContext* connection, KvOid relationship) {
  KvSize count = 0;
  KvOid* classes = nullptr;
  // A failed lookup gives 0 as well, so the caller cannot tell it from a relationship with several
  // successor classes.
  if (!KV_STS_SUCCESS(KvCtxMGetSuccessors(connection, &count, &classes, relationship, "KvSuccessors"))) return 0;
  const KvOid only = count == 1 ? classes[0] : 0;
  KvMFree(classes);
  return only;
}

// Whether a value described by an argument node fits a signature entry.
bool ArgumentFits(SqlStatementContext* ctx, const SqlNode* argument, const SqlParamInfo& entry) {
  if (entry.type == KV_OID) {
    const int32_t type = sqlNodeType(argument);
    // An argument of type NULL fits an object entry whatever class the entry names.
    if (type == KV_NULL) return true;
    if (type != KV_OID) return false;
    const KvOid argument_class = sqlNodeClass(argument);
    // Class 0 means that no single class is known for the argument; there is nothing to compare,
    // so it is accepted.
    return argument_class == 0 || entry.class_id == kSqlAnyObjectClass ||
           sqlClassIsSubclassOf(sqlContextConnection(ctx), argument_class, entry.class_id);
  }
  return sqlCheckOperandType(ctx, argument, entry.type, entry.class_id);
}

// Whether a declared parameter has the type of a signature entry.
bool ParameterFits(KvContext* connection, const SqlDeclaration* parameter, const SqlParamInfo& entry) {
  const int32_t type = parameter->type.code();
  if (entry.type == KV_OID) {
    return type == KV_OID && sqlClassIsSubclassOf(connection, parameter->class_id, entry.class_id);
  }
  if (type == KV_OID) return false;
  // Being comparable is not enough: both types must also normalize to the same one.
  return type == entry.type || (sqlTypesComparable(type, entry.type) && sqlNormalizeType(type) == sqlNormalizeType(entry.type));
}

KvStatus Invalid(SqlStatementContext* ctx, const char* name) {
  return sqlReportError(STS_KORVANE_INVALID_SIGNATURE, Statement(ctx), 1, name);
}

}  // namespace

// Count, result with mode 0, then parameters, in that order. With selection class 0x1F,
// kSqlMethodGet gives count 1, an object entry "1F" with mode 0 and an integer entry with mode 1.
// A method outside the switch gives an empty string, which sqlParseSignature refuses.
std::string sqlBuiltinMethodSignature(KvOid method, KvOid selection_class) {
  std::string out;
  auto head = [&](int parameters) { out.push_back(static_cast<char>(parameters)); };
  switch (method) {
    case kSqlMethodIsMetaSchema:
    case kSqlMethodIsPredefinedObject:
      head(0);
      PutTyped(&out, KV_BOOLEAN, 0);
      break;
    case kSqlMethodCount:
      head(0);
      PutTyped(&out, KV_INTEGER, 0);
      break;
    case kSqlMethodClear:
      head(0);
      PutTyped(&out, KV_NULL, 0);
      break;
    case kSqlMethodRemove:
    case kSqlMethodContains:
      head(1);
      PutTyped(&out, KV_BOOLEAN, 0);
      // The object to remove or look for may be of any class, while Add, Set and Insert ask for
      // the selection's class.
      PutObject(&out, kSqlAnyObjectClass, kInMode);
      break;
    case kSqlMethodRemoveAt:
      head(1);
      PutTyped(&out, KV_NULL, 0);
      PutTyped(&out, KV_INTEGER, kInMode);
      break;
    case kSqlMethodGet:
      head(1);
      PutObject(&out, selection_class, 0);
      PutTyped(&out, KV_INTEGER, kInMode);
      break;
    case kSqlMethodAdd:
      head(1);
      PutTyped(&out, KV_NULL, 0);
      PutObject(&out, selection_class, kInMode);
      break;
    case kSqlMethodSet:
    case kSqlMethodInsert:
      head(2);
      PutTyped(&out, KV_NULL, 0);
      PutTyped(&out, KV_INTEGER, kInMode);
      PutObject(&out, selection_class, kInMode);
      break;
    case kSqlMethodAddAll:
      head(1);
      PutTyped(&out, KV_NULL, 0);
      PutSelection(&out, selection_class, kInMode);
      break;
    default:
      break;
  }
  return out;
}

// On success entries and modes run parallel and hold one item more than the count, so callers may
// read entries[0] untested. After a failed decode they keep what was read so far and must not be
// used.
KvStatus sqlParseSignature(const std::string& bytes, SqlMethodSignature* signature) {
  signature->entries.clear();
  signature->modes.clear();
  if (bytes.empty()) return STS_KORVANE_INVALARG;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t count = data[0];
  // The bound is inclusive because number 0 is the result: a count byte of 2 gives three entries.
  for (int32_t number = 0; number <= count; ++number) {
    SqlParamInfo info{};
    int32_t mode = 0;
    const KvStatus st = sqlDecodeMethodSignature(&info, &mode, data, bytes.size(), number);
    if (!KV_STS_SUCCESS(st)) return st;
    signature->entries.push_back(info);
    signature->modes.push_back(mode);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlReadSignatureBytes(KvContext* connection, KvOid method, std::string* bytes) {
  void* block = nullptr;
  KvSize length = 0;
  KvStatus st = KvCtxMGetValue(connection, method, "KvSignature", nullptr, &block, nullptr, nullptr);
  // The length comes from the attribute's dimension because the value can contain zero bytes
  // (class ids end in one) and cannot be measured as a C string.
  if (KV_STS_SUCCESS(st)) st = KvCtxGetDimension(connection, method, "KvSignature", 0, &length);
  bytes->clear();
  // A null block with a successful status leaves the bytes empty; sqlParseSignature then turns
  // that into an invalid argument.
  if (KV_STS_SUCCESS(st) && block != nullptr) bytes->assign(static_cast<const char*>(block), length);
  KvMFree(block);
  return st;
}

KvStatus sqlReadMethodSignature(KvContext* connection, KvOid method, SqlMethodSignature* signature) {
  std::string bytes;
  const KvStatus st = sqlReadSignatureBytes(connection, method, &bytes);
  if (!KV_STS_SUCCESS(st)) return st;
  return sqlParseSignature(bytes, signature);
}

// Compares a method's header with the inherited signature: result first, then parameters in
// declaration order. An inherited signature that cannot be read is reported as an invalid
// signature too.
KvStatus sqlCheckDefinitionSignature(SqlStatementContext* ctx, const SqlDdlMethod* method, KvOid inherited) {
  KvContext* connection = sqlContextConnection(ctx);
  SqlMethodSignature signature;
  if (!KV_STS_SUCCESS(sqlReadMethodSignature(connection, inherited, &signature))) return Invalid(ctx, method->name);
  const SqlParamInfo& stored = signature.entries[0];
  bool fits = false;
  if (method->return_type == 0) {
    // Return type 0 stands for an object result. The inherited class must be a superclass of the
    // declared one, so code written for the inherited method still gets an object it can use.
    fits = stored.type == KV_OID && sqlClassIsSuperclassOf(connection, stored.class_id, method->return_class);
  } else {
    fits = stored.type == method->return_type ||
           (stored.type != KV_OID && sqlNormalizeType(stored.type) == sqlNormalizeType(method->return_type));
  }
  if (!fits) return Invalid(ctx, method->name);
  const SqlDeclaration* parameter = ctx->variables;
  // The variable list also holds declarations that are not parameters; skipping them keeps the
  // parameters aligned with the signature entries.
  auto next_parameter = [&]() {
    while (parameter != nullptr && parameter->parameter == 0) parameter = parameter->next;
  };
  next_parameter();
  for (int32_t i = 1; i <= signature.parameters(); ++i) {
    if (parameter == nullptr) return sqlReportError(STS_KORVANE_TOO_FEW_ARGUMENTS, Statement(ctx), 1, method->name);
    // Modes must be equal, without the leeway that types have.
    if (!ParameterFits(connection, parameter, signature.entries[i]) || parameter->mode != signature.modes[i]) {
      return Invalid(ctx, method->name);
    }
    parameter = parameter->next;
    next_parameter();
  }
  if (parameter != nullptr) return sqlReportError(STS_KORVANE_TOO_MANY_ARGUMENTS, Statement(ctx), 1, method->name);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCheckCallSignature(SqlStatementContext* ctx, SqlMethodCall* call, KvOid method, bool relationship,
                               bool builtin) {
  KvContext* connection = sqlContextConnection(ctx);
  SqlMethodSignature signature;
  KvStatus st = STS_KORVANE_SUCCESS;
  if (relationship) {
    // A relationship called like a method is given a signature composed here: one integer
    // parameter and an object result of its successor class, or of class 0 when there is no single
    // one.
    std::string bytes(1, '\1');
    PutObject(&bytes, OnlySuccessorClass(connection, method), 0);
    PutTyped(&bytes, KV_INTEGER, kInMode);
    st = sqlParseSignature(bytes, &signature);
  } else if (builtin) {
    st = sqlParseSignature(sqlBuiltinMethodSignature(method, call->receiver_class), &signature);
  } else {
    st = sqlReadMethodSignature(connection, method, &signature);
  }
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
  const SqlParamInfo& result = signature.entries[0];
  // The result's type is set before the arguments are compared, so it is filled in even when the
  // check then fails.
  sqlTypeDescInit(&call->result, result.type, result.class_id, 0, 0, 0, 0, result.encoding, nullptr);
  call->result.type = result.type;
  const SqlValueItem* argument = call->arguments;
  for (int32_t i = 1; i <= signature.parameters(); ++i) {
    if (argument == nullptr) return sqlReportError(STS_KORVANE_TOO_FEW_ARGUMENTS, Statement(ctx), 1, call->name);
    if (!ArgumentFits(ctx, static_cast<const SqlNode*>(argument->item), signature.entries[i])) {
      char position[32];
      // Positions count from 1 and leave out the result, so the first argument is "at position 1".
      snprintf(position, sizeof position, "at position %d", i);
      return sqlReportError(STS_KORVANE_INVALID_PARAMETER, Statement(ctx), 2, call->name, position);
    }
    argument = argument->next;
  }
  if (argument != nullptr) return sqlReportError(STS_KORVANE_TOO_MANY_ARGUMENTS, Statement(ctx), 1, call->name);
  return STS_KORVANE_SUCCESS;
}
