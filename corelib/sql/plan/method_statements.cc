// The method statements: CREATE METHOD (store the plan in pieces, the dependency list,
// the source, the name, static flag and signature), DROP METHOD, COMPILE METHOD and
// COMPILE ALL, the recompilation of one method from its source, and the executor of
// compound statements and CALL.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ddl_exec.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/objcache.h"
#include "kvobjects/statement.h"
#include "kvsql/executor.h"
#include "kvsql/method_plans.h"
#include "kvsql/parsedriver.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqlnode.h"

namespace {

constexpr int32_t kTableType = 73;
constexpr size_t kNameRoom = 256;
constexpr const char* kAllMethods = "__ALL__";
constexpr const char* kSignatureOnlyHint =
    "Only the method signature was compiled. Try COMPILE ALL or COMPILE METHOD to fully recompile this method "
    "later";
constexpr const char* kRecompileHint = "Try COMPILE ALL to recompile this method later";

bool Erased(KvStatus st) { return KV_STS_SUCCESS(st) || sqlSameCode(st, STS_KVS_KEYNOTFOUND); }

// The method's name as stored ("" when it cannot be read).
std::string StoredName(KvContext* connection, KvOid method) {
  KvType type = 0;
  void* value = nullptr;
  KvSize rank = 0;
  std::string name;
  if (KV_STS_SUCCESS(KvCtxMGetValue(connection, method, "KvName", &type, &value, &rank, nullptr)) && value != nullptr) {
    name.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), kNameRoom));
  }
  if (value != nullptr) KvMFree(value);
  return name;
}

// Erases the plan and dependency list a method had on the server.
KvStatus EraseStored(KvContext* connection, KvOid method) {
  KvStatus st = connection->WriteSqlPlan(method, 0, 0, nullptr, 0, 0);
  if (!Erased(st)) return st;
  st = connection->SetDepends(method, nullptr, 0);
  return Erased(st) ? STS_KORVANE_SUCCESS : st;
}

// Writes a plan in pieces of at most the connection's transfer size; the first piece
// carries the total length.
KvStatus WritePlan(KvContext* connection, KvOid method, const SqlStoredPlan& plan) {
  uint32_t limit = connection->BufferSize();
  if (limit == 0) limit = KvObjCache::kDefaultTransferSize;
  for (uint32_t at = 0; at < plan.size;) {
    const uint32_t piece = std::min(limit, plan.size - at);
    const KvStatus st = connection->WriteSqlPlan(method, 0, 1, plan.bytes + at, piece, at == 0 ? plan.size : 0);
    if (!KV_STS_SUCCESS(st)) return st;
    at += piece;
  }
  return STS_KORVANE_SUCCESS;
}

// The stored signature equals `bytes`.
bool SameSignature(KvContext* connection, KvOid method, const std::vector<uint8_t>& bytes) {
  KvType type = 0;
  void* value = nullptr;
  KvSize rank = 0;
  const KvStatus st = KvCtxMGetValue(connection, method, "KvSignature", &type, &value, &rank, nullptr);
  // The rank says how many dimensions the value has; its length is the first dimension's size.
  KvSize length = 0;
  const bool same = KV_STS_SUCCESS(st) && value != nullptr &&
                    KV_STS_SUCCESS(KvCtxGetDimension(connection, method, "KvSignature", 0, &length)) &&
                    static_cast<size_t>(length) == bytes.size() && memcmp(value, bytes.data(), bytes.size()) == 0;
  if (value != nullptr) KvMFree(value);
  return same;
}

// Name, static flag and signature; *changed when one differs from what was stored.
KvStatus StoreHeader(const SqlDdlRun& run, SqlDdlMethod* definition, KvOid method, bool is_new, int recompile,
                     int* changed) {
  KvContext* connection = run.connection();
  bool set_name = is_new;
  if (recompile != 0 && !sqlNamesEqual(StoredName(connection, method).c_str(), definition->name)) {
    *changed = 1;
    set_name = true;
  }
  if (set_name) SQL_DDL_TRY(run.SetName(method, definition->name));
  bool set_static = is_new;
  if (recompile != 0) {
    int32_t stored = 0;
    KvType type = 0;
    KvSize rank = 0;
    KvSize size = sizeof stored;
    if (!KV_STS_SUCCESS(KvCtxGetValue(connection, method, "KvStatic", &type, &stored, &rank, &size, nullptr)) ||
        (stored != 0) != (definition->is_static != 0)) {
      *changed = 1;
      set_static = true;
    }
  }
  if (set_static) SQL_DDL_TRY(run.SetBoolean(method, "KvStatic", definition->is_static != 0));
  std::vector<uint8_t> signature;
  sqlBuildMethodSignature(definition, run.ctx()->variables, &signature);
  bool set_signature = is_new;
  if (!is_new && !SameSignature(connection, method, signature)) {
    *changed = 1;
    set_signature = true;
  }
  if (set_signature) {
    SQL_DDL_TRY(run.Check(KvCtxSetValue(connection, method, "KvSignature", KV_BYTES, signature.data(), 1,
                                        static_cast<KvSize>(signature.size()))));
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus StoreDocumentation(const SqlDdlRun& run, SqlDdlMethod* definition, KvOid method) {
  if (definition->return_type != kTableType) return STS_KORVANE_SUCCESS;
  std::string names;
  for (const SqlTypeDesc* c = definition->return_table; c != nullptr; c = c->next) {
    names += c->name != nullptr ? c->name : "";
    names += ",";
  }
  return run.Check(KvCtxSetValue(run.connection(), method, "KvDocumentation", KV_TEXT,
                                 const_cast<char*>(names.c_str()), 0));
}

// Calls compiled against what a method replaces run again only once compiled: those of
// a method whose header changed, and those of the methods of its name in the class's
// superclasses that a new method overrides for the instances of its class. The
// method's own plan stays.
KvStatus InvalidateCallers(const SqlDdlRun& run, const SqlDdlMethod* definition, KvOid method, bool is_new,
                           int changed) {
  KvContext* connection = run.connection();
  if (!is_new)
    return changed != 0 ? run.Check(KvInvalidateDependantPlans(connection, method, method))
                        : STS_KORVANE_SUCCESS;
  KvSize count = 0;
  KvOid* superclasses = nullptr;
  KvStatus st = KvCtx_MGetAllSuperclasses(connection, &count, &superclasses, definition->class_id);
  for (KvSize i = 0; KV_STS_SUCCESS(st) && i < count; ++i) {
    KvOid overridden = 0;
    if (sqlFindClassMethod(connection, definition->name, superclasses[i], &overridden) == 0) continue;
    st = KvInvalidateDependantPlans(connection, overridden, method);
  }
  if (superclasses != nullptr) KvMFree(superclasses);
  return run.Check(st);
}

// The statement's text as its caller gave it (the outermost context's).
const char* StatementText(SqlStatementContext* ctx) { return sqlContextRoot(ctx)->statement_text; }

}  // namespace

KvStatus sqlExecCreateMethod(SqlStatementContext* ctx, SqlDdlMethod* definition, KvStatement* statement,
                             int recompile, KvOid method_id, int* changed) {
  const SqlDdlRun run(ctx, statement);
  KvContext* connection = run.connection();
  if (connection == nullptr || definition == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  int ignored = 0;
  if (changed == nullptr) changed = &ignored;
  *changed = 0;
  // The body compiles first: a body that fails leaves no method object behind.
  SqlStoredPlan plan;
  if (definition->signature_only == 0) {
    const KvStatus st = sqlCompileMethodBody(ctx, statement, true, &plan);
    if (!KV_STS_SUCCESS(st)) {
      free(plan.bytes);
      return st;
    }
  }
  KvOid method = method_id;
  bool is_new = false;
  if (recompile == 0 && sqlFindClassMethod(connection, definition->name, definition->class_id, &method) == 0) {
    const KvStatus created = run.Create("KvMethod", &method);
    if (!KV_STS_SUCCESS(created)) {
      free(plan.bytes);
      return created;
    }
    is_new = true;
  }
  KvStatus st = is_new ? STS_KORVANE_SUCCESS : EraseStored(connection, method);
  if (KV_STS_SUCCESS(st) && plan.bytes != nullptr) st = WritePlan(connection, method, plan);
  free(plan.bytes);
  if (KV_STS_SUCCESS(st)) {
    std::vector<uint32_t> depends(definition->depends, definition->depends + definition->depend_count);
    st = connection->SetDepends(method, depends.data(), static_cast<uint32_t>(depends.size()));
    if (depends.empty() && sqlSameCode(st, STS_KVS_KEYNOTFOUND)) st = STS_KORVANE_SUCCESS;
  }
  if (!KV_STS_SUCCESS(st)) return run.Check(st);
  if (recompile == 0) {
    const char* text = StatementText(ctx);
    SQL_DDL_TRY(run.Check(KvCtxSetValue(connection, method, "KvSource", KV_TEXT,
                                        const_cast<char*>(text != nullptr ? text : ""), 0)));
    if (is_new) SQL_DDL_TRY(run.Append(method, "KvMethodOf", definition->class_id));
  }
  SQL_DDL_TRY(StoreHeader(run, definition, method, is_new, recompile, changed));
  SQL_DDL_TRY(InvalidateCallers(run, definition, method, is_new, *changed));
  SQL_DDL_TRY(StoreDocumentation(run, definition, method));
  run.SetType(kSqlTypeCreate);
  run.SetText(kSqlTextMethod, definition->name);
  if (definition->signature_only != 0) {
    connection->NoteUnresolvedMethod(definition->name);
    return sqlReportError(STS_KORVANE_UNRESOLVED_METHOD, statement, 2, definition->name, kSignatureOnlyHint);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlExecCreateMethodStatement(SqlStatementContext* ctx, SqlDdlDefinition* definition,
                                      KvStatement* statement) {
  auto* method = sqlDdlAs<SqlDdlMethod>(definition, kSqlDdlMethod);
  if (method == nullptr) return sqlReportError(STS_KORVANE_FAILURE, statement, 0);
  return sqlExecCreateMethod(ctx, method, statement, 0, 0, nullptr);
}

KvStatus sqlExecDropMethodStatement(SqlStatementContext* ctx, SqlDdlDefinition* definition,
                                    KvStatement* statement) {
  const SqlDdlRun run(ctx, statement);
  auto* method = sqlDdlAs<SqlDdlMethod>(definition, kSqlDdlMethod);
  if (method == nullptr) return sqlReportError(STS_KORVANE_FAILURE, statement, 0);
  KvOid found = 0;
  if (sqlFindClassMethod(run.connection(), method->name, method->class_id, &found) == 0) {
    return sqlReportError(STS_KORVANE_NOSUCHMETHOD, statement, 1, method->name);
  }
  SQL_DDL_TRY(run.RemoveObject(found));
  run.SetType(kSqlTypeDrop);
  run.SetText(kSqlTextMethod, method->name);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlRecompileMethod(KvStatement* statement, KvOid method_id, int* changed) {
  KvContext* connection = statement->Context();
  KvType type = 0;
  void* source = nullptr;
  KvSize rank = 0;
  if (!KV_STS_SUCCESS(KvCtxMGetValue(connection, method_id, "KvSource", &type, &source, &rank, nullptr)) ||
      source == nullptr) {
    if (source != nullptr) KvMFree(source);
    return sqlReportError(STS_KORVANE_NULLPOINTER, statement, 0);
  }
  KvStatement* internal = KvCtxNewStatement(connection, 0, KvStatement::kSqlStatement, 1);
  SqlStatementContext* ctx = internal != nullptr ? sqlContextNew() : nullptr;
  if (ctx == nullptr) {
    if (internal != nullptr) internal->Free();
    KvMFree(source);
    return sqlReportError(STS_KORVANE_MEMORYFAULT, statement, 0);
  }
  sqlSetStatementType(internal, kSqlTypeCompile);
  sqlContextSetStatement(ctx, internal);
  sqlContextBeginParse(ctx);
  int column = 0;
  int line = 1;
  int end = 0;
  KvStatus st = STS_KORVANE_SYNTAX_ERROR;
  try {
    st = sqlParseStatement(ctx, static_cast<const char*>(source), &column, &line, &end);
    // Only a method's own text recompiles it; any other statement is a syntax error.
    auto* definition = sqlDdlAs<SqlDdlMethod>(sqlContextDdlDefinition(ctx), kSqlDdlMethod);
    if (st == STS_KORVANE_SUCCESS && definition == nullptr) st = STS_KORVANE_SYNTAX_ERROR;
    if (st == STS_KORVANE_SUCCESS) {
      ctx->statement_text = static_cast<const char*>(source);
      st = sqlExecCreateMethod(ctx, definition, internal, 1, method_id, changed);
      if (!KV_STS_SUCCESS(st)) st = sqlReportError(st, statement, 0);
    } else if (sqlSameCode(st, STS_KORVANE_UNRESOLVED_METHOD)) {
      const std::string name = StoredName(connection, method_id);
      connection->NoteUnresolvedMethod(name.c_str());
      st = sqlReportError(STS_KORVANE_UNRESOLVED_METHOD, statement, 2, name.c_str(), kRecompileHint);
    } else if (sqlSameCode(st, STS_KORVANE_SYNTAX_ERROR)) {
      st = sqlReportError(STS_KORVANE_SYNTAX_ERROR, statement, 0);
    } else {
      // What the body's actions refused (an attribute the class no longer has, a type
      // that no longer fits), with the message they gave it.
      st = sqlFailStatement(st, statement);
    }
  } catch (const std::bad_alloc&) {
    st = sqlReportError(STS_KORVANE_MEMORYFAULT, statement, 0);
  }
  if (!KV_STS_SUCCESS(st)) {
    statement->SetInfoText(7, std::to_string(line).c_str());
    statement->SetInfoText(6, std::to_string(column).c_str());
  }
  sqlContextFree(ctx);
  KvMFree(source);
  const KvStatus freed = internal->Free();
  return KV_STS_SUCCESS(freed) ? st : freed;
}

namespace {

// A method COMPILE ALL could not compile: its name, its failure (the error state, its
// message) and where the parse stopped.
struct CompileFailure {
  std::string method;
  KvStatus status = STS_KORVANE_SUCCESS;
  KvErrorState error{};
  std::string line;
  std::string column;
};

std::string InfoOf(const KvStatement* statement, int32_t number) {
  const char* text = statement->InfoText(number);
  return text != nullptr ? text : "";
}

// The statement fails as COMPILE METHOD of the first method that failed would (an error
// before a warning of an unresolved call), its message followed by the name, line and
// message of each other one.
KvStatus ReportCompileFailures(const std::vector<CompileFailure>& failures, KvStatement* statement,
                               std::string* named) {
  const auto first = std::find_if(failures.begin(), failures.end(), [](const CompileFailure& f) {
    return !sqlSameCode(f.status, STS_KORVANE_UNRESOLVED_METHOD);
  });
  const CompileFailure& told = first != failures.end() ? *first : failures.front();
  std::string others;
  for (const CompileFailure& f : failures) {
    if (&f == &told) continue;
    others += others.empty() ? "also failed: " : "; ";
    others += "method " + f.method + (f.line.empty() ? "" : " at line " + f.line) + ": " + f.error.text;
  }
  *KvErrorStateGet() = told.error;
  sqlSetStatementType(statement, kSqlTypeCompile);
  sqlFailStatement(told.status, statement);
  if (!others.empty()) KvAddErrorDetail(told.status, others.c_str());
  if (!told.line.empty()) statement->SetInfoText(7, told.line.c_str());
  if (!told.column.empty()) statement->SetInfoText(6, told.column.c_str());
  *named = told.method;
  return told.status;
}

// COMPILE ALL: every method in turn, from the first again after a changed signature. A
// method that fails to compile does not stop the others; each is named at the end.
// `*named` is the method the statement's failure names.
KvStatus RecompileAll(KvContext* connection, KvStatement* statement, std::string* named) {
  std::vector<CompileFailure> failures;
  for (;;) {
    failures.clear();
    KvStream stream = 0;
    KvStatus st = KvCtxOpenInstancesStream(connection, &stream, "KvMethod", 0);
    if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, statement);
    bool restart = false;
    for (;;) {
      KvOid method = 0;
      st = KvCtxNextObject(connection, stream, &method);
      if (sqlSameCode(st, STS_KORVANE_ENDOFSTREAM)) break;
      if (!KV_STS_SUCCESS(st)) {
        KvCtxCloseStream(connection, stream);
        return sqlFailStatement(st, statement);
      }
      int changed = 0;
      st = sqlRecompileMethod(statement, method, &changed);
      if (!KV_STS_SUCCESS(st)) {
        CompileFailure failure;
        failure.method = StoredName(connection, method);
        failure.status = st;
        failure.error = *KvErrorStateGet();
        failure.line = InfoOf(statement, 7);
        failure.column = InfoOf(statement, 6);
        failures.push_back(std::move(failure));
        // The next method reports on the statement afresh.
        sqlSetStatementType(statement, kSqlTypeCompile);
        statement->ClearInfo();
        continue;
      }
      if (changed != 0) {
        restart = true;
        break;
      }
    }
    KvCtxCloseStream(connection, stream);
    if (!restart) break;
  }
  // Only the methods still unresolved keep a commit from going through.
  connection->sql_unresolved_method_ = 0;
  for (const CompileFailure& f : failures) {
    if (sqlSameCode(f.status, STS_KORVANE_UNRESOLVED_METHOD))
      connection->NoteUnresolvedMethod(f.method.c_str());
  }
  return failures.empty() ? STS_KORVANE_SUCCESS : ReportCompileFailures(failures, statement, named);
}

}  // namespace

KvStatus sqlExecCompile(SqlStatementContext* ctx, KvStatement* statement) {
  KvContext* connection = statement != nullptr ? statement->Context() : nullptr;
  if (connection == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  auto* method = sqlDdlAs<SqlDdlMethod>(sqlContextDdlDefinition(ctx), kSqlDdlMethod);
  KvStatus st;
  const char* name = kAllMethods;
  std::string failed;  // the method a failed COMPILE ALL names
  if (method != nullptr && method->name != nullptr) {
    name = method->name;
    KvOid found = 0;
    if (sqlFindClassMethod(connection, method->name, method->class_id, &found) == 0) {
      return sqlReportError(STS_KORVANE_NOSUCHMETHOD, statement, 1, method->name);
    }
    int changed = 0;
    st = sqlRecompileMethod(statement, found, &changed);
  } else {
    st = RecompileAll(connection, statement, &failed);
    if (!failed.empty()) name = failed.c_str();
  }
  sqlSetStatementType(statement, kSqlTypeCompile);
  statement->SetInfoText(kSqlTextMethod, name);
  return st;
}

KvStatus sqlExecBlock(SqlStatementContext* ctx, KvStatement* statement) {
  KvContext* connection = statement != nullptr ? statement->Context() : nullptr;
  if (connection == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (connection->State() == INITED || connection->State() == CONNECTED) {
    return KvSetError(STS_KORVANE_NOTRANORVERSION);
  }
  return sqlCompileMethodBody(ctx, statement, false, nullptr);
}
