// One DDL statement's calls on meta-schema objects, and the executors that the grammar
// chooses for CREATE, ALTER and DROP.
#include <cstring>
#include <utility>

#include "ddl_exec.h"
#include "kvobjects/statement.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

// Carries out one parsed schema statement as client calls on meta-schema objects. The two entry
// points, for CREATE and DROP, build a SqlDdlRun, set the statement type, take the definition
// record from the context and branch on its kind. The work then goes through the run's methods,
// which hand an unexpected failure to Check so that the statement is marked before the status
// travels back up. Objects named before they exist are found again through the shared placeholder
// name.
SqlDdlRun::SqlDdlRun(SqlStatementContext* ctx, KvStatement* statement)
    : ctx_(ctx), statement_(statement), connection_(sqlContextConnection(ctx)) {}

// A failure returns what sqlFailStatement gives back. Check a status once, at the call that
// produced it: SetName, for one, adds no Check because SetString has already done it.
KvStatus SqlDdlRun::Check(KvStatus status) const {
  return KV_STS_SUCCESS(status) ? status : sqlFailStatement(status, statement_);
}

KvStatus SqlDdlRun::Create(const char* meta_class, KvOid* made) const {
  *made = 0;
  return Check(KvCtxCreateObject(connection_, made, meta_class));
}

KvStatus SqlDdlRun::SetName(KvOid object, const char* name) const {
  return SetString(object, "KvName", name);
}

KvStatus SqlDdlRun::SetString(KvOid object, const char* attribute, const char* text) const {
  // The call takes a writable pointer, hence the cast. The closing 0 marks a single value;
  // SetIntegerList passes 1 there, followed by the element count.
  return Check(KvCtxSetValue(connection_, object, attribute, KV_STRING, const_cast<char*>(text), 0));
}

KvStatus SqlDdlRun::SetBoolean(KvOid object, const char* attribute, bool value) const {
  // The value goes by address, so the bool is first widened to a 32-bit word holding 1 or 0.
  int32_t word = value ? 1 : 0;
  return Check(KvCtxSetValue(connection_, object, attribute, KV_BOOLEAN, &word, 0));
}

KvStatus SqlDdlRun::SetInteger(KvOid object, const char* attribute, int32_t value) const {
  return Check(KvCtxSetValue(connection_, object, attribute, KV_INTEGER, &value, 0));
}

KvStatus SqlDdlRun::SetIntegerList(KvOid object, const char* attribute,
                                   const std::vector<int32_t>& values) const {
  // The call wants a writable buffer, and the copy provides one without casting away the const of
  // the caller's list.
  std::vector<int32_t> copy = values;
  return Check(KvCtxSetValue(connection_, object, attribute, KV_INTEGER_LIST, copy.data(), 1,
                             static_cast<KvSize>(copy.size())));
}

KvStatus SqlDdlRun::RemoveValue(KvOid object, const char* attribute) const {
  const KvStatus st = KvCtxRemoveValue(connection_, object, attribute);
  // NOVALUE is turned into success before Check sees it; checked first, it would mark the
  // statement failed over a value that was simply absent.
  return sqlSameCode(st, STS_KORVANE_NOVALUE) ? STS_KORVANE_SUCCESS : Check(st);
}

KvStatus SqlDdlRun::Append(KvOid object, const char* relationship, KvOid successor) const {
  return Check(KvCtxAddSuccessor(connection_, object, relationship, successor, KVAPPEND));
}

KvStatus SqlDdlRun::Detach(KvOid object, const char* relationship, KvOid successor) const {
  return Check(KvCtxRemoveSuccessors(connection_, object, relationship, 1, successor));
}

KvStatus SqlDdlRun::Successors(KvOid object, const char* relationship, std::vector<KvOid>* found) const {
  // Clearing first means the caller gets an empty list both when there are no successors and when
  // the call fails, not leftovers from an earlier use.
  found->clear();
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus st = KvCtxMGetSuccessors(connection_, &count, &oids, object, relationship);
  if (sqlSameCode(st, STS_KORVANE_NOSUCCESSORS)) return STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(st)) return Check(st);
  // The oids are copied out because the array belongs to the client library's allocator and must
  // be given back with KvMFree.
  found->assign(oids, oids + count);
  KvMFree(oids);
  return STS_KORVANE_SUCCESS;
}

KvStatus SqlDdlRun::RemoveObject(KvOid object) const { return Check(KvCtxRemoveObject(connection_, object)); }

KvStatus SqlDdlRun::FindClass(const char* name, KvOid* found) const {
  *found = 0;
  return Check(KvCtxGetClass(connection_, found, name));
}

KvStatus SqlDdlRun::FindOrPlaceClass(const char* name, KvOid* found) const {
  *found = 0;
  // A miss is expected here, so this status bypasses Check and the placeholder is tried next.
  // FindClass, in contrast, fails the statement on a miss.
  if (KV_STS_SUCCESS(KvCtxGetClass(connection_, found, name))) return STS_KORVANE_SUCCESS;
  const std::string placeholder = sqlPlaceholderName(name);
  const KvStatus st = KvCtxGetClass(connection_, found, placeholder.c_str());
  if (KV_STS_SUCCESS(st)) return st;
  // Just NOSUCHCLASS leads to a new class; another error ends the search, since the placeholder
  // may well exist.
  if (!sqlSameCode(st, STS_KORVANE_NOSUCHCLASS)) return Check(st);
  SQL_DDL_TRY(Create("KvClass", found));
  // The new class bears the placeholder name, so a second mention of the same missing class finds
  // this object instead of making another.
  return SetName(*found, placeholder.c_str());
}

void SqlDdlRun::SetType(int32_t type) const { sqlSetStatementType(statement_, type); }

void SqlDdlRun::SetText(int32_t number, const char* text) const {
  if (statement_ != nullptr) statement_->SetInfoText(number, text);
}

// For class Car and relationship owner the text is __TempSch_Carowner before KvFitSchemaName is
// applied. Build the name here for both storing and looking up, as the fitting must come out the
// same.
std::string sqlPlaceholderName(const char* class_name, const char* relationship) {
  std::string name = kSqlPlaceholderPrefix;
  name += class_name;
  if (relationship != nullptr) name += relationship;
  return KvFitSchemaName(std::move(name));
}

// An adopted placeholder still has its placeholder name and a new relationship has no name yet, so
// the caller must set the final one.
KvStatus sqlFindOrCreateRelationship(const SqlDdlRun& run, const char* owner_name, const char* name,
                                     KvOid* found) {
  *found = 0;
  const std::string placeholder = sqlPlaceholderName(owner_name, name);
  const KvStatus st = KvCtxGetRelationship(run.connection(), found, placeholder.c_str());
  if (KV_STS_SUCCESS(st)) return st;
  if (!sqlSameCode(st, STS_KORVANE_NOSUCHREL)) return run.Check(st);
  return run.Create("KvRelationship", found);
}

// ---- Executors ---------------------------------------------------------------------------

KvStatus sqlExecDdl(SqlStatementContext* ctx, KvStatement* statement) {
  const SqlDdlRun run(ctx, statement);
  // The type is set before the record is examined, so it also stands for method statements and for
  // executors that fail.
  run.SetType(kSqlTypeCreate);
  SqlDdlDefinition* definition = sqlContextDdlDefinition(ctx);
  // Only a method's statement parses without a record while its actions are stand-ins.
  if (definition == nullptr) return sqlExecCreateMethodStatement(ctx, definition, statement);
  // The casts below are unchecked and rest on kind alone. A new kind needs its own case here and
  // in sqlExecDrop.
  switch (definition->kind) {
    case kSqlDdlClass:
      return sqlExecCreateClass(run, static_cast<SqlDdlClass*>(definition));
    case kSqlDdlIndex:
      return sqlExecCreateIndex(run, static_cast<SqlDdlIndex*>(definition));
    case kSqlDdlDictionary:
      return sqlExecCreateDictionary(run, static_cast<SqlDdlDictionary*>(definition));
    case kSqlDdlMethod:
      return sqlExecCreateMethodStatement(ctx, definition, statement);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

namespace {

// Indexes and dictionaries differ just in the lookup function and the text number. The information
// text is set last, so it names an object whose removal succeeded.
KvStatus DropNamed(const SqlDdlRun& run, KvStatus (*lookup)(KvContext*, KvOid*, const char*),
                   const char* name, int32_t text) {
  KvOid object = 0;
  SQL_DDL_TRY(run.Check(lookup(run.connection(), &object, name)));
  SQL_DDL_TRY(run.RemoveObject(object));
  run.SetText(text, name);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlExecDrop(SqlStatementContext* ctx, KvStatement* statement) {
  const SqlDdlRun run(ctx, statement);
  run.SetType(kSqlTypeDrop);
  SqlDdlDefinition* definition = sqlContextDdlDefinition(ctx);
  if (definition == nullptr) return sqlExecDropMethodStatement(ctx, definition, statement);
  switch (definition->kind) {
    case kSqlDdlClass:
      return sqlExecDropClass(run, static_cast<SqlDdlClass*>(definition));
    case kSqlDdlIndex:
      return DropNamed(run, KvCtxGetIndex, static_cast<SqlDdlIndex*>(definition)->name, kSqlTextIndex);
    case kSqlDdlDictionary:
      return DropNamed(run, KvCtxGetEntryPointDictionary, static_cast<SqlDdlDictionary*>(definition)->name,
                       kSqlTextDictionary);
    case kSqlDdlMethod:
      return sqlExecDropMethodStatement(ctx, definition, statement);
    default:
      return STS_KORVANE_SUCCESS;
  }
}
