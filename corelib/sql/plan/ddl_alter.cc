// ALTER TABLE ... ADD, DROP and ALTER, and DROP TABLE.
#include <algorithm>

#include "ddl_exec.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

namespace {

// Alters a stored class in place and drops classes, working on schema objects through a SqlDdlRun.
// The three ALTER entry points differ in the statement type and the step they hand to OnClass,
// which finds the named class, runs the step on it and then records the type and class name. Each
// step acts on the first item of the definition, looking for an attribute before a relationship;
// adding and dropping then look for a superclass. Dropping a class goes through its members role
// by role, with one RemovedSet shared by the helpers, and removes the class object last.
const SqlDdlAttribute* AttributeItem(const SqlDdlClass* definition) {
  return definition->attributes != nullptr ? static_cast<const SqlDdlAttribute*>(definition->attributes->item)
                                           : nullptr;
}

// Null when the definition lists no relationship, so callers use the result both as the test that
// picks their branch and as the item to work on.
const SqlDdlRelationship* RelationshipItem(const SqlDdlClass* definition) {
  return definition->relationships != nullptr
             ? static_cast<const SqlDdlRelationship*>(definition->relationships->item)
             : nullptr;
}

// The class's relationship of that name, else its inverse relationship of that name.
KvStatus FindClassRelationship(const SqlDdlRun& run, KvOid owner, const char* name, KvOid* found) {
  *found = 0;
  // The KvCtx_ lookups take the class as an object id, while the KvCtxGet... ones used for CREATE
  // take a class name. A failure here is not reported: the second lookup follows, and its status
  // is the one checked.
  const KvStatus st = KvCtx_GetClassRelationship(run.connection(), found, owner, name);
  if (KV_STS_SUCCESS(st)) return st;
  return run.Check(KvCtx_GetClassInverseRelationship(run.connection(), found, owner, name));
}

KvStatus FindClassAttribute(const SqlDdlRun& run, KvOid owner, const char* name, KvOid* found) {
  *found = 0;
  return run.Check(KvCtx_GetClassAttribute(run.connection(), found, owner, name));
}

// A statement on a class: the class the definition names.
template <typename Step>
KvStatus OnClass(SqlStatementContext* ctx, KvStatement* statement, int32_t type, Step step) {
  const SqlDdlRun run(ctx, statement);
  // Set before the definition is looked at, so the type is recorded even when there is no class
  // definition and the statement ends in success.
  run.SetType(type);
  const auto* definition = sqlDdlAs<SqlDdlClass>(sqlContextDdlDefinition(ctx), kSqlDdlClass);
  if (definition == nullptr) return STS_KORVANE_SUCCESS;
  KvOid owner = 0;
  SQL_DDL_TRY(run.FindClass(definition->name, &owner));
  // The step gets the id of a class that was found, so it can attach and detach without looking
  // the class up again.
  SQL_DDL_TRY(step(run, definition, owner));
  run.SetType(type);
  run.SetText(kSqlTextClass, definition->name);
  return STS_KORVANE_SUCCESS;
}

// Adds one thing per statement: an attribute, else a relationship, else the first superclass. The
// names are checked before an object is created.
KvStatus AlterAdd(const SqlDdlRun& run, const SqlDdlClass* definition, KvOid owner) {
  SQL_DDL_TRY(sqlCheckDefinitionNames(run, definition));
  if (const SqlDdlAttribute* item = AttributeItem(definition)) {
    KvOid attribute = 0;
    SQL_DDL_TRY(run.Create("KvAttribute", &attribute));
    SQL_DDL_TRY(sqlDefineAttribute(run, attribute, item));
    // The attribute joins the class after its name, type and default are set, so the class does
    // not hold a half-defined one if an earlier step fails.
    SQL_DDL_TRY(run.Append(owner, "KvAttributes", attribute));
    run.SetText(kSqlTextAttribute, item->name);
  } else if (const SqlDdlRelationship* item = RelationshipItem(definition)) {
    KvOid relationship = 0;
    // An object for this relationship may exist already, for instance one made as the inverse of
    // another class's relationship, so it is looked for before a new one is created.
    SQL_DDL_TRY(sqlFindOrCreateRelationship(run, definition->name, item->name, &relationship));
    SQL_DDL_TRY(sqlDefineRelationship(run, owner, definition->name, relationship, item));
    // A read-only relationship is defined with its successors and inverse but is not put in the
    // class's KvRelationships.
    if (!item->readonly) SQL_DDL_TRY(run.Append(owner, "KvRelationships", relationship));
    run.SetText(kSqlTextRelationship, item->name);
    run.SetText(kSqlTextReadOnly, item->readonly ? "true" : "false");
  } else if (definition->superclass_count > 0) {
    KvOid superclass = 0;
    SQL_DDL_TRY(run.FindClass(definition->superclasses[0], &superclass));
    SQL_DDL_TRY(run.Check(KvCtxAddSuccessors(run.connection(), owner, "KvSuperclasses", 1, superclass)));
    run.SetText(kSqlTextSuperclass, definition->superclasses[0]);
  }
  return STS_KORVANE_SUCCESS;
}

// Removes a property that only this class holds (with a relationship's inverse), or
// detaches it from this class.
KvStatus RemoveOrDetach(const SqlDdlRun& run, KvOid owner, KvOid property, const char* owners_role,
                        const char* class_role, KvOid inverse) {
  // The role leading from the property back to its classes gives the number of holders. With two
  // holders, say, the property is detached from this class and lives on in the other; with exactly
  // one, the object itself is removed.
  std::vector<KvOid> owners;
  SQL_DDL_TRY(run.Successors(property, owners_role, &owners));
  if (owners.size() != 1) return run.Detach(owner, class_role, property);
  SQL_DDL_TRY(run.RemoveObject(property));
  // A relationship can be its own inverse, and is then already gone at this point. Attributes pass
  // 0, having no inverse.
  return inverse != 0 && inverse != property ? run.RemoveObject(inverse) : STS_KORVANE_SUCCESS;
}

KvStatus AlterDrop(const SqlDdlRun& run, const SqlDdlClass* definition, KvOid owner) {
  if (const SqlDdlAttribute* item = AttributeItem(definition)) {
    KvOid attribute = 0;
    SQL_DDL_TRY(FindClassAttribute(run, owner, item->name, &attribute));
    run.SetText(kSqlTextAttribute, item->name);
    return RemoveOrDetach(run, owner, attribute, "KvAttributeOf", "KvAttributes", 0);
  }
  if (const SqlDdlRelationship* item = RelationshipItem(definition)) {
    KvOid relationship = 0;
    SQL_DDL_TRY(FindClassRelationship(run, owner, item->name, &relationship));
    std::vector<KvOid> inverse;
    // The inverse is read while the relationship still exists, since RemoveOrDetach may remove the
    // relationship before it gets to the inverse.
    SQL_DDL_TRY(run.Successors(relationship, "KvInverseRelationship", &inverse));
    run.SetText(kSqlTextRelationship, item->name);
    return RemoveOrDetach(run, owner, relationship, "KvRelationshipOf", "KvRelationships",
                          inverse.empty() ? 0 : inverse.front());
  }
  if (definition->superclass_count > 0) {
    KvOid superclass = 0;
    SQL_DDL_TRY(run.FindClass(definition->superclasses[0], &superclass));
    // Cuts the link to the superclass; the superclass object itself stays.
    SQL_DDL_TRY(run.Detach(owner, "KvSuperclasses", superclass));
    run.SetText(kSqlTextSuperclass, definition->superclasses[0]);
  }
  return STS_KORVANE_SUCCESS;
}

// Redefines the existing object instead of replacing it, so its id stays the same and other
// classes that hold it see the new definition. The item is found by the name it is then given
// again, so this is no way to rename it.
KvStatus AlterAlter(const SqlDdlRun& run, const SqlDdlClass* definition, KvOid owner) {
  if (const SqlDdlAttribute* item = AttributeItem(definition)) {
    KvOid attribute = 0;
    SQL_DDL_TRY(FindClassAttribute(run, owner, item->name, &attribute));
    SQL_DDL_TRY(sqlDefineAttribute(run, attribute, item));
    run.SetText(kSqlTextAttribute, item->name);
  } else if (const SqlDdlRelationship* item = RelationshipItem(definition)) {
    KvOid relationship = 0;
    SQL_DDL_TRY(FindClassRelationship(run, owner, item->name, &relationship));
    SQL_DDL_TRY(sqlDefineRelationship(run, owner, definition->name, relationship, item));
    run.SetText(kSqlTextRelationship, item->name);
  }
  return STS_KORVANE_SUCCESS;
}

// The objects DROP TABLE removed so far: none is removed twice.
class RemovedSet {
 public:
  static constexpr size_t kStep = 1024;
  RemovedSet() { removed_.reserve(kStep); }
  KvStatus Remove(const SqlDdlRun& run, KvOid object) {
    // An object met a second time counts as done. The search is linear over what was removed so
    // far.
    if (std::find(removed_.begin(), removed_.end(), object) != removed_.end()) return STS_KORVANE_SUCCESS;
    // Capacity grows by a fixed step instead of by a factor: a full set of 1024 ids makes room for
    // 2048, then for 3072.
    if (removed_.size() == removed_.capacity()) removed_.reserve(removed_.capacity() + kStep);
    // Recorded before the removal, so the id counts as handled whatever RemoveObject returns.
    removed_.push_back(object);
    return run.RemoveObject(object);
  }

 private:
  std::vector<KvOid> removed_;
};

// Whether DROP TABLE removes a property: a sharable one stays, one already deleted is
// passed over.
KvStatus Removable(const SqlDdlRun& run, KvOid property, bool* removable) {
  int32_t sharable = 0;
  KvSize size = sizeof sharable;
  // The raw status is kept, because a deleted object is an expected answer here and must not go
  // through Check as an error.
  const KvStatus st =
      KvCtxGetValue(run.connection(), property, "KvSharable", nullptr, &sharable, nullptr, &size, nullptr);
  *removable = false;
  // Happens when both ends of a relationship belong to the dropped class: handling the first end
  // removes the second, which is still in the member list read earlier.
  if (sqlSameCode(st, STS_KORVANE_OBJECTDELETED)) return STS_KORVANE_SUCCESS;
  SQL_DDL_TRY(run.Check(st));
  *removable = sharable == 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus DropIndexOf(const SqlDdlRun& run, RemovedSet* removed, KvOid index) {
  std::vector<KvOid> classes;
  SQL_DDL_TRY(run.Successors(index, "KvClasses", &classes));
  // An index that covers more than one class still serves the others and stays.
  return classes.size() > 1 ? STS_KORVANE_SUCCESS : removed->Remove(run, index);
}

KvStatus DropAttributeOf(const SqlDdlRun& run, RemovedSet* removed, KvOid attribute) {
  bool removable = false;
  SQL_DDL_TRY(Removable(run, attribute, &removable));
  if (!removable) return STS_KORVANE_SUCCESS;
  // The attribute's dictionary goes with it, and only with it.
  std::vector<KvOid> dictionaries;
  // Read before the attribute is removed, while it still leads to its dictionaries. A sharable
  // attribute has returned above and keeps them.
  SQL_DDL_TRY(run.Successors(attribute, "KvEntryPoint", &dictionaries));
  for (KvOid dictionary : dictionaries) SQL_DDL_TRY(run.RemoveObject(dictionary));
  return removed->Remove(run, attribute);
}

KvStatus DropRelationshipOf(const SqlDdlRun& run, RemovedSet* removed, KvOid relationship) {
  bool removable = false;
  SQL_DDL_TRY(Removable(run, relationship, &removable));
  if (!removable) return STS_KORVANE_SUCCESS;
  std::vector<KvOid> inverse;
  SQL_DDL_TRY(run.Successors(relationship, "KvInverseRelationship", &inverse));
  for (KvOid other : inverse) {
    // A relationship that is its own inverse is left to the final Remove. Other inverses go first,
    // through the shared set, so that one reached by two routes is removed once.
    if (other != relationship) SQL_DDL_TRY(removed->Remove(run, other));
  }
  return removed->Remove(run, relationship);
}

}  // namespace

KvStatus sqlExecDropClass(const SqlDdlRun& run, const SqlDdlClass* definition) {
  KvOid owner = 0;
  SQL_DDL_TRY(run.FindClass(definition->name, &owner));
  RemovedSet removed;
  const struct {
    const char* role;
    KvStatus (*drop)(const SqlDdlRun&, RemovedSet*, KvOid);
  } roles[] = {
      {"KvMethods", [](const SqlDdlRun& r, RemovedSet* s, KvOid o) { return s->Remove(r, o); }},
      {"KvTriggers", [](const SqlDdlRun& r, RemovedSet* s, KvOid o) { return s->Remove(r, o); }},
      {"KvIndexes", DropIndexOf},
      {"KvAttributes", DropAttributeOf},
      {"KvRelationships", DropRelationshipOf},
  };
  // Roles run in table order, so indexes go before the attributes that are their criteria. The
  // members of a role are read just before that role is handled, and the owner must still exist
  // for that.
  for (const auto& role : roles) {
    std::vector<KvOid> members;
    SQL_DDL_TRY(run.Successors(owner, role.role, &members));
    for (KvOid member : members) SQL_DDL_TRY(role.drop(run, &removed, member));
  }
  // Last, because the member lists above are read from this object.
  SQL_DDL_TRY(run.RemoveObject(owner));
  run.SetType(kSqlTypeDrop);
  run.SetText(kSqlTextClass, definition->name);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlExecAlterClassAdd(SqlStatementContext* ctx, KvStatement* statement) {
  return OnClass(ctx, statement, kSqlTypeAlterAdd, AlterAdd);
}

KvStatus sqlExecAlterClassDrop(SqlStatementContext* ctx, KvStatement* statement) {
  return OnClass(ctx, statement, kSqlTypeAlterDrop, AlterDrop);
}

KvStatus sqlExecAlterClassAlter(SqlStatementContext* ctx, KvStatement* statement) {
  return OnClass(ctx, statement, kSqlTypeAlterAlter, AlterAlter);
}
