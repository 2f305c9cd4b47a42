// Names a class's properties may not bear. SQL finds the first name of a path among the
// query's FROM items by alias or class name, ignoring case, before it looks for a
// property: in a statement over class Iv, `iv` is the object itself, so an attribute or
// relationship `iv` of Iv (or inherited by a subclass of that name) could never be read,
// set or inserted. Such a property is refused when a schema statement defines it.
#include <string>
#include <utility>
#include <vector>

#include "ddl_exec.h"
#include "kvsql/query.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/statement_context.h"

namespace {

// The class of that name, else its placeholder (a class named before it was created,
// which subclasses may name already); 0 when there is neither.
KvOid ClassOrPlaceholder(KvContext* connection, const char* name) {
  KvOid found = 0;
  if (KV_STS_SUCCESS(KvCtxGetClass(connection, &found, name))) return found;
  const std::string placeholder = sqlPlaceholderName(name);
  return KV_STS_SUCCESS(KvCtxGetClass(connection, &found, placeholder.c_str())) ? found : 0;
}

using ListCall = KvStatus (*)(KvContext*, KvSize*, KvOid**, KvOid);

void AppendNames(KvContext* connection, ListCall call, KvOid owner, std::vector<std::string>* names) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  if (!KV_STS_SUCCESS(call(connection, &count, &oids, owner)) || oids == nullptr) return;
  for (KvSize i = 0; i < count; ++i) {
    std::string name;  // stays empty when it cannot be read
    sqlReadObjectName(connection, oids[i], &name);
    names->push_back(std::move(name));
  }
  KvMFree(oids);
}

// The names SQL reads as an object of `class_name`: its own and its subclasses'.
std::vector<std::string> ObjectNames(KvContext* connection, const char* class_name) {
  std::vector<std::string> names{class_name};
  if (const KvOid owner = ClassOrPlaceholder(connection, class_name); owner != 0) {
    AppendNames(connection, KvCtx_MGetAllSubclasses, owner, &names);
  }
  return names;
}

// Refuses a property of `class_name` in `properties` that bears a name SQL reads as an
// object there.
KvStatus CheckPropertyNames(const SqlDdlRun& run, const char* class_name,
                            const std::vector<std::string>& properties) {
  const std::vector<std::string> objects = ObjectNames(run.connection(), class_name);
  for (const std::string& property : properties) {
    for (const std::string& object : objects) {
      if (sqlNamesEqual(property.c_str(), object.c_str())) {
        return sqlReportError(STS_KORVANE_CLASS_NAME_USED, run.statement(), 0);
      }
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The properties a superclass passes on, as properties of `class_name`.
KvStatus CheckInheritedNames(const SqlDdlRun& run, const char* class_name, const char* superclass_name) {
  KvContext* connection = run.connection();
  KvOid superclass = 0;
  // A superclass not created yet has no properties to pass on.
  if (!KV_STS_SUCCESS(KvCtxGetClass(connection, &superclass, superclass_name))) return STS_KORVANE_SUCCESS;
  std::vector<std::string> inherited;
  AppendNames(connection, KvCtx_MGetAllAttributes, superclass, &inherited);
  AppendNames(connection, KvCtx_MGetAllRelationships, superclass, &inherited);
  AppendNames(connection, KvCtx_MGetAllInverseRelationships, superclass, &inherited);
  return CheckPropertyNames(run, class_name, inherited);
}

}  // namespace

KvStatus sqlCheckDefinitionNames(const SqlDdlRun& run, const SqlDdlClass* definition) {
  std::vector<std::string> defined;
  for (const SqlDdlItemList* cell = definition->attributes; cell != nullptr; cell = cell->next) {
    defined.push_back(static_cast<const SqlDdlAttribute*>(cell->item)->name);
  }
  for (const SqlDdlItemList* cell = definition->relationships; cell != nullptr; cell = cell->next) {
    const auto* item = static_cast<const SqlDdlRelationship*>(cell->item);
    defined.push_back(item->name);
    // INVERSE T.r defines r in T.
    if (item->inverse_class != nullptr && item->inverse_name != nullptr) {
      SQL_DDL_TRY(CheckPropertyNames(run, item->inverse_class, {item->inverse_name}));
    }
  }
  SQL_DDL_TRY(CheckPropertyNames(run, definition->name, defined));
  for (int32_t i = 0; i < definition->superclass_count; ++i) {
    SQL_DDL_TRY(CheckInheritedNames(run, definition->name, definition->superclasses[i]));
  }
  return STS_KORVANE_SUCCESS;
}
