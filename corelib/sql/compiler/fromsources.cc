// What a FROM source ranges over, the navigations from one FROM item to the class a
// relationship reaches, the columns a source offers, and the lookups of FROM items and
// their properties.
#include <string>
#include <vector>

#include "kvobjects/statement.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlerrors.h"

namespace {

// An object list read with a KvCtx_M... call, freed with KvMFree.
class OidList {
 public:
  OidList() = default;
  ~OidList() { KvMFree(oids_); }
  // Copying is disabled because two objects holding the same array would each pass it to KvMFree.
  OidList(const OidList&) = delete;
  OidList& operator=(const OidList&) = delete;
  // count() and oids() hand out the addresses a list read writes through. Fill an object once: a
  // second read would overwrite oids_ and lose the array it still has to free.
  KvSize* count() { return &count_; }
  KvOid** oids() { return &oids_; }
  // Reports 0 while no array is held, whatever the count says, so loops over size() and Contains
  // don't index a null pointer.
  KvSize size() const { return oids_ != nullptr ? count_ : 0; }
  KvOid operator[](KvSize i) const { return oids_[i]; }
  bool Contains(KvOid oid) const {
    for (KvSize i = 0; i < size(); ++i) {
      if (oids_[i] == oid) return true;
    }
    return false;
  }

 private:
  KvSize count_ = 0;
  KvOid* oids_ = nullptr;
};

// ARRAYTOOSMALL of a list read counts as success.
KvStatus ListRead(KvStatus st) { return sqlSameCode(st, STS_KORVANE_ARRAYTOOSMALL) ? STS_KORVANE_SUCCESS : st; }

// A null name is not a placeholder. Callers that treat a missing name the same way test for null
// themselves.
bool IsPlaceholder(const char* class_name) { return class_name != nullptr && sqlNamesEqual(class_name, kSqlEmptyClassName); }

// The tail is the address of the link to fill next, passed by pointer so that the caller's
// position moves on too. Starting at the list head, the first append sets the head itself and an
// empty list needs no special case.
void AppendColumn(SqlSourceColumn*** tail, SqlSourceColumn* column) {
  **tail = column;
  *tail = &column->next;
}

// The property field holds a negotiated code here instead of an object id. sqlResolveNavigation
// relies on that to tell the OID column from a real relationship.
SqlSourceColumn* PseudoColumn(SqlStatementContext* ctx, const char* name, int32_t code, int32_t type) {
  SqlSourceColumn* column = sqlNewColumn(ctx);
  column->value_type = type;
  column->declared_type = type;
  column->property = code;
  column->name = sqlArenaString(ctx, name);
  column->encoding = 1;
  return column;
}

// Appends one column per attribute of the class and adds each to count. A failure part way returns
// at once and leaves the columns appended so far in the list.
KvStatus AttributeColumns(SqlStatementContext* ctx, KvContext* connection, KvOid class_id, SqlSourceColumn*** tail,
                          int32_t* count) {
  OidList attributes;
  KvStatus st = ListRead(KvCtx_MGetAllAttributes(connection, attributes.count(), attributes.oids(), class_id));
  if (!KV_STS_SUCCESS(st)) return st;
  for (KvSize i = 0; i < attributes.size(); ++i) {
    SqlSourceColumn* column = sqlNewColumn(ctx);
    std::string name;
    st = sqlReadObjectName(connection, attributes[i], &name);
    if (!KV_STS_SUCCESS(st)) return st;
    column->name = sqlArenaString(ctx, name.c_str());
    column->property = attributes[i];
    int32_t basic = 0;
    int32_t encoding = 0;
    st = sqlGetAttributeTypeInfo(connection, &basic, &encoding, attributes[i]);
    if (!KV_STS_SUCCESS(st)) return st;
    column->value_type = basic;
    column->declared_type = basic;
    column->encoding = encoding;
    // Declared inside the loop so that each attribute's array is freed before the next attribute
    // is read.
    OidList dictionaries;
    st = ListRead(KvCtxMGetSuccessors(connection, dictionaries.count(), dictionaries.oids(), attributes[i],
                                      "KvEntryPoint"));
    if (!KV_STS_SUCCESS(st)) return st;
    // One successor through KvEntryPoint is enough to set the flag; which object it is isn't kept.
    column->entry_point = dictionaries.size() > 0 ? 1 : 0;
    AppendColumn(tail, column);
    ++*count;
  }
  return STS_KORVANE_SUCCESS;
}

// Works like AttributeColumns, on the same tail and count, but first merges two lists: the class's
// own relationships and those that reach it from the other side.
KvStatus RelationshipColumns(SqlStatementContext* ctx, KvContext* connection, KvOid class_id, SqlSourceColumn*** tail,
                             int32_t* count) {
  OidList relationships;
  KvStatus st = ListRead(KvCtx_MGetAllRelationships(connection, relationships.count(), relationships.oids(), class_id));
  if (!KV_STS_SUCCESS(st)) return st;
  OidList inverses;
  st = ListRead(KvCtx_MGetAllInverseRelationships(connection, inverses.count(), inverses.oids(), class_id));
  if (!KV_STS_SUCCESS(st)) return st;
  // Pairs of relationship id and inverse flag, the class's own relationships first.
  std::vector<std::pair<KvOid, int32_t>> listed;
  for (KvSize i = 0; i < relationships.size(); ++i) listed.emplace_back(relationships[i], 0);
  for (KvSize i = 0; i < inverses.size(); ++i) {
    // A relationship found in both lists is kept once, as a direct one. With relationships A, B
    // and inverses B, C the result is A/0, B/0, C/1.
    if (!relationships.Contains(inverses[i])) listed.emplace_back(inverses[i], 1);
  }
  for (const auto& [relationship, inverse] : listed) {
    std::string name;
    st = sqlReadObjectName(connection, relationship, &name);
    if (!KV_STS_SUCCESS(st)) return st;
    SqlSourceColumn* column = sqlNewColumn(ctx);
    column->name = sqlArenaString(ctx, name.c_str());
    column->property = relationship;
    // sqlResolveNavigation accepts a column as a navigation step only if it has this value type.
    column->value_type = kSqlClassReference;
    column->declared_type = kSqlClassReference;
    column->inverse = inverse;
    AppendColumn(tail, column);
    ++*count;
  }
  return STS_KORVANE_SUCCESS;
}

// The 1 is the number of message arguments that follow. A null text is replaced by an empty one,
// since callers pass names that may be null.
KvStatus ReportOn(SqlStatementContext* ctx, KvStatus status, const char* text) {
  return sqlReportError(status, sqlContextStatement(ctx), 1, text != nullptr ? text : "");
}

// A null name fits any item. Otherwise the item's given alias is tried first, then its class name,
// so an item with an alias can still be found by its class.
bool NameFits(const SqlFromItem* item, const char* name) {
  if (name == nullptr) return true;
  const char* class_name = item->source != nullptr ? item->source->name : nullptr;
  if (item->alias_kind == kSqlAliasGiven && item->alias != nullptr && sqlNamesEqual(item->alias->name, name)) {
    return true;
  }
  return class_name != nullptr && sqlNamesEqual(class_name, name);
}

// sqlNoteNavigationStep stores the relationship of a step as the alias of the source it makes, and
// that is what is compared here. A null relationship fits no item.
bool EnteredFor(const SqlFromItem* item, const char* relationship) {
  return relationship != nullptr && item->source != nullptr && item->source->alias != nullptr &&
         sqlNamesEqual(item->source->alias, relationship);
}

// The depth selects the kind of search. 0 looks by name among items of depth 0 and ignores the
// relationship; a positive depth looks at exactly that depth; a negative one looks at items of
// depth -1 by name and at items of any positive depth by name and relationship.
bool ItemFits(const SqlFromItem* item, const char* name, const char* relationship, int32_t depth) {
  if (depth == 0) return item->depth == 0 && NameFits(item, name);
  if (depth > 0) {
    if (item->depth != depth) return false;
    // Without a relationship the depth alone decides and the name is not compared, so the first
    // item at that depth is taken.
    return relationship == nullptr || (NameFits(item, name) && EnteredFor(item, relationship));
  }
  if (item->depth == -1) return NameFits(item, name);
  return item->depth > 0 && NameFits(item, name) && EnteredFor(item, relationship);
}

// A declared variable of an object type named name, in a stored method's scope.
SqlDeclaration* ObjectVariable(SqlStatementContext* ctx, const char* name) {
  // It is enough that either this context or its root is compiling a method body.
  if (!sqlContextRoot(ctx)->in_method_body && !ctx->in_method_body) return nullptr;
  SqlDeclaration* declaration = nullptr;
  if (sqlScopeLookup(ctx, name, &declaration, nullptr) == 0) return nullptr;
  // A name declared with another type gives null as well, so the caller goes on as if there were
  // no variable.
  return declaration->type.first == kSqlOidList ? declaration : nullptr;
}

// Tries three meanings of the name in a fixed order: a class, an object variable, a stored
// statement. The first that fits fills desc, so a class hides a variable or statement of the same
// name.
KvStatus ResolveClassName(SqlStatementContext* ctx, const char* class_name, SqlSourceDesc* desc) {
  KvContext* connection = sqlContextConnection(ctx);
  KvOid class_id = 0;
  const KvStatus st = KvCtxGetClass(connection, &class_id, class_name);
  if (KV_STS_SUCCESS(st)) {
    desc->kind = kSqlSourceClass;
    desc->class_id = class_id;
    return st;
  }
  // Only "no such class" lets the search go on. Any other failure is returned, so that a read
  // error isn't taken for a missing class.
  if (!sqlSameCode(st, STS_KORVANE_NOSUCHCLASS)) return st;
  if (SqlDeclaration* variable = ObjectVariable(ctx, class_name)) {
    desc->kind = kSqlSourceVariable;
    desc->variable = variable;
    desc->class_id = variable->class_id;
    return STS_KORVANE_SUCCESS;
  }
  KvStatement* selection = class_name[0] != '\0' ? KvFindStatement(connection, class_name) : nullptr;
  if (selection == nullptr) return STS_KORVANE_CLASSEXPECTED;
  desc->kind = kSqlSourceSelection;
  desc->selection = selection;
  // The source takes the class of the statement, so sqlBuildColumnList offers that class's columns
  // for it.
  desc->class_id = selection->ClassOid();
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlReadObjectName(KvContext* connection, KvOid object, std::string* name) {
  KvType type = 0;
  void* value = nullptr;
  KvSize rank = 0;
  int is_default = 0;
  const KvStatus st = KvCtxMGetValue(connection, object, "KvName", &type, &value, &rank, &is_default);
  if (!KV_STS_SUCCESS(st)) return st;
  // The text is copied before the value is freed. A null value gives an empty name and still
  // counts as success.
  name->assign(value != nullptr ? static_cast<const char*>(value) : "");
  KvMFree(value);
  return st;
}

// Fills desc from the class name, lets a relationship replace the class with the one it reaches,
// then builds the columns. With allow_missing set, the name is not looked up and may be null.
KvStatus sqlResolveFromSource(SqlStatementContext* ctx, const char* alias, char** class_name,
                              const char* relationship, const char* target_class, int32_t allow_missing,
                              SqlSourceDesc* desc, int32_t* column_count, SqlSourceColumn** columns) {
  const char* name = *class_name;
  if (name != nullptr && !allow_missing) {
    const KvStatus st = ResolveClassName(ctx, name, desc);
    if (!KV_STS_SUCCESS(st)) return st;
  } else if (name == nullptr && !allow_missing) {
    return STS_KORVANE_CLASSEXPECTED;
  } else {
    // No class id is set on this path. If desc came in zeroed and no relationship follows, the
    // source offers just its pseudo columns.
    desc->kind = kSqlSourceClass;
  }
  bool navigated = false;
  if (relationship != nullptr) {
    KvOid target_id = 0;
    char* target_name = nullptr;
    const KvStatus st = sqlResolveNavigation(ctx, alias, nullptr, relationship, target_class, &desc->relationship,
                                             &target_name, &target_id, &desc->navigation_item);
    if (!KV_STS_SUCCESS(st)) return st;
    *class_name = target_name;
    // Replaces the id ResolveClassName may have set: from here on the source ranges over the class
    // the relationship reaches.
    desc->class_id = target_id;
    navigated = true;
  }
  // A placeholder name reached by navigation does not set this flag, but its class id is 0, and
  // sqlBuildColumnList stops after the pseudo columns for that reason.
  const bool pseudo_only = *class_name == nullptr || (IsPlaceholder(*class_name) && !navigated);
  return sqlBuildColumnList(ctx, desc, column_count, columns, pseudo_only ? 1 : 0);
}

// Finds the FROM item, then the relationship among its columns, then the class at the other end.
// relationship_id and source_item are written before the successors are read, so they can be set
// even when the call fails later.
KvStatus sqlResolveNavigation(SqlStatementContext* ctx, const char* name, const char* qualifier,
                              const char* relationship, const char* target_class, KvOid* relationship_id,
                              char** target_name, KvOid* target_id, SqlFromItem** source_item) {
  KvContext* connection = sqlContextConnection(ctx);
  KvOid target = 0;
  // The wanted class is looked up first; an unknown one fails before any FROM item is searched.
  if (target_class != nullptr) {
    const KvStatus st = KvCtxGetClass(connection, &target, target_class);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  SqlQueryBlock* query = sqlNearestQuery(ctx);
  SqlFromItem* item = nullptr;
  // Without a surrounding query the list is empty, both searches below miss, and the error is the
  // one for an unknown class.
  SqlFromItem* first = query != nullptr ? query->from_items : nullptr;
  // Items of depth 0 win over navigated ones. The second search passes the qualifier as the
  // relationship, so with a null qualifier it can match just items of depth -1.
  if (!KV_STS_SUCCESS(sqlFindFromItem(first, name, nullptr, 0, &item)) &&
      !KV_STS_SUCCESS(sqlFindFromItem(first, name, qualifier, -1, &item))) {
    return ReportOn(ctx, STS_KORVANE_NOSUCHCLASS, name);
  }
  SqlSourceColumn* column = nullptr;
  // The OID pseudo column is also a class reference, so the type test alone would let it through
  // as a relationship.
  if (!KV_STS_SUCCESS(sqlFindClassProperty(ctx, item, relationship, &column)) ||
      column->value_type != kSqlClassReference || column->property == kSqlPseudoOid) {
    return ReportOn(ctx, STS_KORVANE_NOSUCHREL, relationship);
  }
  *relationship_id = column->property;
  *source_item = item;
  OidList successors;
  const KvStatus st =
      ListRead(KvCtxMGetSuccessors(connection, successors.count(), successors.oids(), column->property, "KvSuccessors"));
  if (!KV_STS_SUCCESS(st)) return st;
  // An explicit target is accepted if sqlClassIsSubclassOf holds for it and at least one
  // successor; the id and name returned are then the target's, not the successor's.
  if (target != 0) {
    for (KvSize i = 0; i < successors.size(); ++i) {
      if (sqlClassIsSubclassOf(connection, target, successors[i])) {
        *target_id = target;
        *target_name = sqlArenaString(ctx, target_class);
        // The arena copy is changed, so the caller's text keeps its case.
        sqlUpperCaseInPlace(*target_name);
        return STS_KORVANE_SUCCESS;
      }
    }
    return sqlReportError(STS_KORVANE_AMBIGUOUS_SUCCLASS, sqlContextStatement(ctx), 0);
  }
  *target_id = 0;
  *target_name = nullptr;
  // Without a target, one successor gives its name and id, none gives the placeholder name and id
  // 0, and two or more give a null name and id 0. All three are successes, so callers must look at
  // the name and id.
  if (successors.size() == 1) {
    std::string successor_name;
    const KvStatus read = sqlReadObjectName(connection, successors[0], &successor_name);
    if (!KV_STS_SUCCESS(read)) return read;
    *target_name = sqlArenaString(ctx, successor_name.c_str());
    sqlUpperCaseInPlace(*target_name);
    *target_id = successors[0];
  } else if (successors.size() == 0) {
    *target_name = sqlArenaString(ctx, kSqlEmptyClassName);
  }
  return STS_KORVANE_SUCCESS;
}

// Puts the three pseudo columns first, then attributes, then relationships. count leaves the
// pseudo columns out: a class with two attributes and one relationship gives count 3 and a list of
// six.
KvStatus sqlBuildColumnList(SqlStatementContext* ctx, SqlSourceDesc* desc, int32_t* count, SqlSourceColumn** columns,
                            int32_t pseudo_only) {
  *count = 0;
  *columns = nullptr;
  SqlSourceColumn** tail = columns;
  AppendColumn(&tail, PseudoColumn(ctx, "OID", kSqlPseudoOid, kSqlClassReference));
  AppendColumn(&tail, PseudoColumn(ctx, "CLASS_NAME", kSqlPseudoClassName, KV_STRING));
  AppendColumn(&tail, PseudoColumn(ctx, "CLASS_ID", kSqlPseudoClassId, KV_STRING));
  // Class id 0 means that no class is known, so there is nothing to read from the schema.
  if (pseudo_only || desc->class_id == 0) return STS_KORVANE_SUCCESS;
  KvContext* connection = sqlContextConnection(ctx);
  const KvStatus st = AttributeColumns(ctx, connection, desc->class_id, &tail, count);
  if (!KV_STS_SUCCESS(st)) return st;
  return RelationshipColumns(ctx, connection, desc->class_id, &tail, count);
}

// Returns the first fitting item in list order. A miss is returned without being reported and
// leaves *item untouched, so callers can search again with another depth.
KvStatus sqlFindFromItem(SqlFromItem* first, const char* name, const char* relationship, int32_t depth,
                         SqlFromItem** item) {
  for (SqlFromItem* candidate = first; candidate != nullptr; candidate = candidate->next) {
    if (ItemFits(candidate, name, relationship, depth)) {
      *item = candidate;
      return STS_KORVANE_SUCCESS;
    }
  }
  return STS_KORVANE_INVALID_ALIAS;
}

KvStatus sqlFindClassProperty(SqlStatementContext* /*ctx*/, const SqlFromItem* item, const char* name,
                              SqlSourceColumn** column) {
  *column = nullptr;
  if (item->source == nullptr || name == nullptr) return STS_KORVANE_INVALID_PROPERTY;
  // The pseudo columns stand first in the list, so an attribute with the same name as one of them
  // is not reached by this lookup.
  for (SqlSourceColumn* candidate = item->source->columns; candidate != nullptr; candidate = candidate->next) {
    if (sqlNamesEqual(candidate->name, name)) {
      *column = candidate;
      return STS_KORVANE_SUCCESS;
    }
  }
  return STS_KORVANE_INVALID_PROPERTY;
}

SqlFromSource* sqlNewFromSource(SqlStatementContext* ctx, const char* name, const char* alias) {
  SqlQueryWork* work = sqlQueryWork(ctx);
  SqlFromSource* source = sqlNewRecord<SqlFromSource>(ctx);
  source->name = sqlArenaString(ctx, name);
  source->alias = sqlArenaString(ctx, alias);
  // New sources go to the front of the list, so it runs from newest to oldest.
  source->next = work->sources;
  work->sources = source;
  return source;
}

// Gives the item a register of its own but does not link it into a query; the caller does that.
// With this alias kind, NameFits compares the class name and not an alias.
SqlFromItem* sqlNewFromItem(SqlStatementContext* ctx, SqlFromSource* source, int32_t depth) {
  SqlFromItem* item = sqlNewRecord<SqlFromItem>(ctx);
  item->reg = sqlContextNewRegister(ctx);
  item->source = source;
  item->depth = depth;
  item->alias_kind = kSqlAliasClassName;
  return item;
}

// Makes sure the query has a FROM item for this step: an item already there is reused, otherwise a
// source and an item are made and appended.
KvStatus sqlNoteNavigationStep(SqlStatementContext* ctx, const char* class_name, const char* relationship,
                               int32_t depth, SqlFromItem** item) {
  SqlQueryBlock* query = sqlNearestQuery(ctx);
  if (query == nullptr) return ReportOn(ctx, STS_KORVANE_INVALID_PROPERTY, relationship);
  // Reuse lets two paths through the same step share one item and one register.
  if (KV_STS_SUCCESS(sqlFindFromItem(query->from_items, class_name, relationship, depth, item))) {
    return STS_KORVANE_SUCCESS;
  }
  // A step without a relationship can find an item but cannot create one, because the new source
  // needs the relationship as its alias.
  if (relationship == nullptr)
    return ReportOn(ctx, STS_KORVANE_INVALID_PROPERTY, "a navigation step without its relationship");
  SqlSourceDesc desc{};
  char* name = sqlArenaString(ctx, class_name);
  int32_t count = 0;
  SqlSourceColumn* columns = nullptr;
  // A missing or placeholder class name is let through without a lookup and yields a source with
  // pseudo columns alone.
  const bool open = class_name == nullptr || IsPlaceholder(class_name);
  const KvStatus st =
      sqlResolveFromSource(ctx, relationship, &name, nullptr, nullptr, open ? 1 : 0, &desc, &count, &columns);
  // Whatever went wrong is reported as an invalid class. Nothing has been added to the query yet,
  // and no register has been taken for the item.
  if (!KV_STS_SUCCESS(st)) return sqlReportError(STS_KORVANE_INVALID_CLASS, sqlContextStatement(ctx), 0);
  SqlFromSource* source = sqlNewFromSource(ctx, class_name, relationship);
  source->desc = desc;
  source->column_count = count;
  source->columns = columns;
  SqlFromItem* added = sqlNewFromItem(ctx, source, depth);
  // The item goes to the end, so searches still meet the earlier items first.
  SqlFromItem** link = &query->from_items;
  while (*link != nullptr) link = &(*link)->next;
  *link = added;
  *item = added;
  return STS_KORVANE_SUCCESS;
}
