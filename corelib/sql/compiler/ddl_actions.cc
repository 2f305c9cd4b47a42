// The grammar's actions for CREATE, ALTER and DROP of classes, indexes and entry-point
// dictionaries: they fill the statement's definition record and check what can be
// checked while parsing (default values, the number of index criteria, the attribute
// of a dictionary). Nothing here changes the database.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "kvsql/ddl.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/valuenode.h"

namespace {

// One counter serves all statements of the process. It is atomic, so two threads that parse at the
// same time still draw different numbers.
std::atomic<int32_t> constraint_index_counter{0};

// Null here means that the statement has no class definition. The actions below then do nothing
// and still return success, so the grammar can call them without asking first.
SqlDdlClass* CurrentClass(SqlStatementContext* ctx) {
  return sqlDdlAs<SqlDdlClass>(sqlContextDdlDefinition(ctx), kSqlDdlClass);
}

// The cast tests nothing: the item may be an attribute, a relationship or a superclass record.
// Code that needs one kind goes through CurrentAttribute or CurrentRelationship, which check kind.
SqlDdlDefinition* CurrentItem(SqlStatementContext* ctx) {
  return static_cast<SqlDdlDefinition*>(sqlContextDdlSubDefinition(ctx));
}

SqlDdlAttribute* CurrentAttribute(SqlStatementContext* ctx) {
  return sqlDdlAs<SqlDdlAttribute>(CurrentItem(ctx), kSqlDdlAttribute);
}

SqlDdlRelationship* CurrentRelationship(SqlStatementContext* ctx) {
  return sqlDdlAs<SqlDdlRelationship>(CurrentItem(ctx), kSqlDdlRelationship);
}

// Walks the link fields rather than the cells, so an empty list needs no case of its own: *list is
// then the head itself. The new cell becomes the end of the list, which requires its next to be
// null as it comes from sqlNewRecord. The item is linked by pointer, so later changes to it show
// in the class too.
void Append(SqlStatementContext* ctx, SqlDdlItemList** list, SqlDdlDefinition* item) {
  auto* cell = sqlNewRecord<SqlDdlItemList>(ctx);
  cell->item = item;
  while (*list != nullptr) list = &(*list)->next;
  *list = cell;
}

// A copy of the array one longer, with name at its end.
char** AppendName(SqlStatementContext* ctx, char** names, int32_t* count, const char* name) {
  // The size is taken before the count moves. With names {A, B} and a count of 2, three pointers
  // are allocated, two are taken over, the new name goes to slot 2 and the count becomes 3. With a
  // count of 0 the loop does not run, so names may be null.
  auto** grown = static_cast<char**>(sqlContextAlloc(ctx, sizeof(char*) * (*count + 1)));
  for (int32_t i = 0; i < *count; ++i) grown[i] = names[i];
  grown[(*count)++] = sqlArenaString(ctx, name);
  return grown;
}

// Append adds at the end, so the last cell is the constraint begun most recently. That is how the
// later criterion, order and primary key actions find their index without being given a name.
SqlDdlIndex* LastConstraintIndex(SqlStatementContext* ctx) {
  SqlDdlClass* definition = CurrentClass(ctx);
  if (definition == nullptr || definition->indexes == nullptr) return nullptr;
  SqlDdlItemList* cell = definition->indexes;
  while (cell->next != nullptr) cell = cell->next;
  return static_cast<SqlDdlIndex*>(cell->item);
}

// Adds one criterion, or fails when the index has all its criteria already.
KvStatus AddCriterion(SqlStatementContext* ctx, SqlDdlIndex* index, const char* attribute, int32_t order,
                      int32_t key_size) {
  // Tested before the write because criteria, orders and key_sizes are all indexed by the count.
  // The error arguments are the number of the criterion that did not fit and the limit.
  if (index->criteria_count >= kSqlIndexCriteria) {
    return sqlReportError(STS_KORVANE_INVALCRITERIANB, sqlContextStatement(ctx), 2, kSqlIndexCriteria + 1,
                          kSqlIndexCriteria);
  }
  // The slot is filled but not counted: criteria_count is raised by the callers. Until that
  // happens, another call writes to the same slot again.
  const int32_t at = index->criteria_count;
  index->criteria[at] = sqlArenaString(ctx, attribute);
  index->orders[at] = order;
  index->key_sizes[at] = key_size;
  return STS_KORVANE_SUCCESS;
}

// The kind is tested first, since constant.type describes the node only when it is a constant.
bool IsIntegerConstant(const SqlNode* node) {
  return node->kind == kSqlNodeConstant && node->constant.type == KV_LONG;
}

// Whether a default value or list element may be stored as a value of type: it compares
// with the type (a char takes one character) and an integer fits its range.
bool Conforms(SqlStatementContext* ctx, const SqlNode* node, int32_t type) {
  // The type check comes first and the range check applies to integer constants only. Other
  // constants and LIST(...) nodes are decided by the type check alone.
  if (!sqlCheckOperandType(ctx, node, type, 0)) return false;
  return !IsIntegerConstant(node) || !sqlValueOutOfRange(node->constant.value.integer, type);
}

}  // namespace

// fetch_add gives the value before the addition, so the first number handed out is 1.
int32_t sqlDdlNextConstraintIndexNumber() { return constraint_index_counter.fetch_add(1) + 1; }

// ---- Classes ---------------------------------------------------------------------------

KvStatus sqlDdlBeginClass(SqlStatementContext* ctx, const char* name) {
  auto* definition = sqlNewRecord<SqlDdlClass>(ctx);
  definition->kind = kSqlDdlClass;
  definition->name = sqlArenaString(ctx, name);
  sqlContextSetDdlDefinition(ctx, definition);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlAddSuperclass(SqlStatementContext* ctx, const char* name) {
  SqlDdlClass* definition = CurrentClass(ctx);
  if (definition == nullptr) return STS_KORVANE_SUCCESS;
  definition->superclasses = AppendName(ctx, definition->superclasses, &definition->superclass_count, name);
  return STS_KORVANE_SUCCESS;
}

// Files the current item under the list for its kind. The item stays current afterwards, so
// actions that follow still reach the same record. Attaching one item twice would list it twice.
KvStatus sqlDdlAttachItem(SqlStatementContext* ctx) {
  SqlDdlClass* definition = CurrentClass(ctx);
  SqlDdlDefinition* item = CurrentItem(ctx);
  if (definition == nullptr || item == nullptr) return STS_KORVANE_SUCCESS;
  switch (item->kind) {
    case kSqlDdlAttribute:
      Append(ctx, &definition->attributes, item);
      break;
    case kSqlDdlRelationship:
      Append(ctx, &definition->relationships, item);
      break;
    case kSqlDdlClass:
      // A superclass item replaces the names gathered so far instead of joining them. The count
      // must be 0 before AppendName runs, as it gives both the size of the array and the slot of
      // the name.
      definition->superclass_count = 0;
      definition->superclasses =
          AppendName(ctx, nullptr, &definition->superclass_count, static_cast<SqlDdlClass*>(item)->name);
      break;
    default:
      break;
  }
  return STS_KORVANE_SUCCESS;
}

// Makes an item that has only a name and attaches it at once: 1 gives an attribute, 2 a
// relationship, and other values a superclass. The attribute gets KV_NULL as its type because none
// is given here.
KvStatus sqlDdlNameProperty(SqlStatementContext* ctx, const char* name, int32_t which) {
  if (which == 1) {
    const SqlDataType null_type = {KV_NULL, 0, 0, 0, 0, 0, 0};
    sqlDdlNewAttribute(ctx, name, &null_type);
  } else if (which == 2) {
    sqlDdlNewRelationship(ctx, name, 0, 0, 1);
  } else {
    auto* superclass = sqlNewRecord<SqlDdlClass>(ctx);
    superclass->kind = kSqlDdlClass;
    superclass->name = sqlArenaString(ctx, name);
    sqlContextSetDdlSubDefinition(ctx, superclass);
  }
  return sqlDdlAttachItem(ctx);
}

// ---- Attributes ------------------------------------------------------------------------

KvStatus sqlDdlNewAttribute(SqlStatementContext* ctx, const char* name, const SqlDataType* type) {
  auto* item = sqlNewRecord<SqlDdlAttribute>(ctx);
  item->kind = kSqlDdlAttribute;
  item->name = sqlArenaString(ctx, name);
  item->type = type->type;
  item->precision = type->precision;
  item->scale = type->scale;
  item->max_size = type->max_size;
  item->max_elements = type->max_elements;
  item->encoding = type->encoding;
  item->not_null = type->type == KV_NULL;
  sqlContextSetDdlSubDefinition(ctx, item);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlSetNotNull(SqlStatementContext* ctx) {
  if (SqlDdlAttribute* item = CurrentAttribute(ctx)) item->not_null = 1;
  return STS_KORVANE_SUCCESS;
}

// Takes the current node as the default, so the constant must have been parsed, or the list closed
// with sqlDdlEndListDefault, just before.
KvStatus sqlDdlSetDefault(SqlStatementContext* ctx) {
  SqlDdlAttribute* item = CurrentAttribute(ctx);
  SqlNode* node = sqlContextCurrentNode(ctx);
  KvStatement* statement = sqlContextStatement(ctx);
  if (item == nullptr) return STS_KORVANE_SUCCESS;
  // Only constants and LIST(...) can be stored as a default; a selection cannot.
  if (node == nullptr || (node->kind != kSqlNodeConstant && node->kind != kSqlNodeFunction)) {
    return sqlReportError(STS_KORVANE_SYSTEMERROR, statement, 0);
  }
  // Stored before the check, so the attribute holds the node even when the statement fails with an
  // invalid default.
  item->default_value = node;
  if (Conforms(ctx, node, item->type)) return STS_KORVANE_SUCCESS;
  return sqlReportError(STS_KORVANE_INVALID_DEFAULTVALUE, statement, 1, item->name);
}

// A null default skips Conforms and is accepted for an attribute of whatever type. The node also
// becomes the current one, even when there is no current attribute.
KvStatus sqlDdlSetDefaultNull(SqlStatementContext* ctx) {
  SqlNode* node = sqlNewTypedConstant(ctx, KV_NULL, 0, 0);
  sqlContextSetCurrentNode(ctx, node);
  if (SqlDdlAttribute* item = CurrentAttribute(ctx)) item->default_value = node;
  return STS_KORVANE_SUCCESS;
}

// Opens a list that is kept in list_default while its elements are parsed, because each element
// becomes the current node in turn. The order is begin, add for each element, end, then
// sqlDdlSetDefault.
KvStatus sqlDdlBeginListDefault(SqlStatementContext* ctx, int32_t list_type) {
  SqlDdlAttribute* item = CurrentAttribute(ctx);
  if (item == nullptr) return STS_KORVANE_SUCCESS;
  SqlNode* list = sqlNewNode(ctx);
  list->kind = kSqlNodeFunction;
  list->function.function = kSqlListConstructor;
  list->function.result = SqlTypeWords{list_type, 0};
  list->function.list = 1;
  item->list_default = list;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlAddListDefaultElement(SqlStatementContext* ctx) {
  SqlDdlAttribute* item = CurrentAttribute(ctx);
  SqlNode* element = sqlContextCurrentNode(ctx);
  if (item == nullptr || item->list_default == nullptr) return STS_KORVANE_SUCCESS;
  // The element type is derived from the list type that sqlDdlBeginListDefault stored in the
  // result.
  const int32_t element_type = sqlListElementType(item->list_default->function.result.code());
  const int32_t working = sqlNormalizeType(element_type);
  // A missing element ends in the same error as an unsuitable one, and the tests below never
  // dereference it.
  bool conforms = element != nullptr;
  // A numeric element takes the attribute's precision and scale, as its value is stored:
  // a scale of 0 would cut 1.50 to 2.
  const bool numeric = working == KV_NUMERIC;
  // The conversion has to precede Conforms, which then judges the converted constant. Conforms
  // gets element_type rather than the working type, so an integer is held to the range of the
  // declared element type. Elements of other working types are checked as written.
  if (conforms && (working == KV_DOUBLE || working == KV_LONG || numeric)) {
    conforms = KV_STS_SUCCESS(sqlConvertConstant(ctx, element, working,
                                                 numeric ? item->precision : kSqlDefaultNumericPrecision,
                                                 numeric ? item->scale : 0));
  }
  if (!conforms || !Conforms(ctx, element, element_type)) {
    return sqlReportError(STS_KORVANE_INVALID_LIST_ELEMENT, sqlContextStatement(ctx), 0);
  }
  // Put in front: the executor restores the written order.
  item->list_default->function.arguments =
      sqlNewListCell(ctx, item->list_default->function.arguments, element);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlEndListDefault(SqlStatementContext* ctx) {
  SqlDdlAttribute* item = CurrentAttribute(ctx);
  if (item == nullptr) return STS_KORVANE_SUCCESS;
  // The finished list becomes the current node, where sqlDdlSetDefault picks it up as a function
  // node. Clearing list_default makes further element calls do nothing until another list is
  // begun.
  sqlContextSetCurrentNode(ctx, item->list_default);
  item->list_default = nullptr;
  return STS_KORVANE_SUCCESS;
}

// ---- Relationships ---------------------------------------------------------------------

KvStatus sqlDdlNewRelationship(SqlStatementContext* ctx, const char* name, int32_t readonly,
                               int32_t collection, int32_t ordered) {
  auto* item = sqlNewRecord<SqlDdlRelationship>(ctx);
  item->kind = kSqlDdlRelationship;
  item->name = sqlArenaString(ctx, name);
  item->readonly = readonly;
  item->collection_given = collection;
  item->ordered = ordered;
  // The maximum until a cardinality is given; cardinality_given tells whether one was written.
  item->maximum = -1;
  sqlContextSetDdlSubDefinition(ctx, item);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlAddSuccessorClass(SqlStatementContext* ctx, const char* class_name) {
  if (SqlDdlRelationship* item = CurrentRelationship(ctx)) {
    item->successors = AppendName(ctx, item->successors, &item->successor_count, class_name);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlSetCardinality(SqlStatementContext* ctx, const char* minimum, const char* maximum,
                              int32_t sign) {
  if (SqlDdlRelationship* item = CurrentRelationship(ctx)) {
    item->minimum = sqlDecimalValue(minimum);
    // The sign is applied after the digits are read. A sign of -1 with a maximum of 1 gives -1,
    // the same as the initial value, so only cardinality_given tells the two apart.
    item->maximum = sign * sqlDecimalValue(maximum);
    item->cardinality_given = 1;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlSetInverse(SqlStatementContext* ctx, const char* class_name, const char* relationship) {
  if (SqlDdlRelationship* item = CurrentRelationship(ctx)) {
    item->inverse_class = sqlArenaString(ctx, class_name);
    item->inverse_name = sqlArenaString(ctx, relationship);
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Table constraints -----------------------------------------------------------------

KvStatus sqlDdlAddConstraintIndex(SqlStatementContext* ctx, const char* constraint, const char* column) {
  SqlDdlClass* definition = CurrentClass(ctx);
  if (definition == nullptr) return STS_KORVANE_SUCCESS;
  auto* index = sqlNewRecord<SqlDdlIndex>(ctx);
  index->kind = kSqlDdlIndex;
  if (constraint != nullptr) {
    index->name = sqlArenaString(ctx, constraint);
  } else {
    const int32_t number = sqlDdlNextConstraintIndexNumber();
    // The first snprintf only measures; the extra byte is for the terminating zero. Number 3 and
    // class Person give Index3_Person, 13 characters in 14 bytes.
    const int length = snprintf(nullptr, 0, "Index%d_%s", number, definition->name);
    index->name = static_cast<char*>(sqlContextAlloc(ctx, static_cast<size_t>(length) + 1));
    snprintf(index->name, static_cast<size_t>(length) + 1, "Index%d_%s", number, definition->name);
  }
  index->class_name = definition->name;
  index->unique = 1;
  // A new index has no criteria yet, so the first column goes to slot 0; the count is then set to
  // 1 to include it.
  AddCriterion(ctx, index, column, 1, -1);
  index->criteria_count = 1;
  Append(ctx, &definition->indexes, index);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlAddConstraintCriterion(SqlStatementContext* ctx, const char* column) {
  SqlDdlIndex* index = LastConstraintIndex(ctx);
  if (index == nullptr) return STS_KORVANE_SUCCESS;
  const KvStatus st = AddCriterion(ctx, index, column, 1, -1);
  // Counted only on success, so a column beyond the limit leaves the index as it was.
  if (KV_STS_SUCCESS(st)) ++index->criteria_count;
  return st;
}

KvStatus sqlDdlSetPrimaryKey(SqlStatementContext* ctx) {
  if (SqlDdlIndex* index = LastConstraintIndex(ctx)) index->primary_key = 1;
  return STS_KORVANE_SUCCESS;
}

// Positions start at 0 and must be below the number of counted criteria. Others are ignored
// without an error. It replaces the order of 1 that each constraint column starts with.
KvStatus sqlDdlSetCriterionOrder(SqlStatementContext* ctx, int32_t position, int32_t order) {
  SqlDdlIndex* index = LastConstraintIndex(ctx);
  if (index != nullptr && position >= 0 && position < index->criteria_count) index->orders[position] = order;
  return STS_KORVANE_SUCCESS;
}

// Turns a foreign key into a relationship with an inverse. For class Orders with column customer
// referring to Person(id), the relationship is Person_id, its successor class is Person and the
// inverse is to_Orders_customer.
KvStatus sqlDdlAddForeignKey(SqlStatementContext* ctx, const char* referenced_class,
                             const char* referenced_column, const char* column) {
  SqlDdlClass* definition = CurrentClass(ctx);
  if (definition == nullptr) return STS_KORVANE_SUCCESS;
  const std::string name = std::string(referenced_class) + "_" + referenced_column;
  sqlDdlNewRelationship(ctx, name.c_str(), 0, 0, 0);
  // Not tested for null, because sqlDdlNewRelationship has just made a relationship the current
  // item. The names built here are local strings, so the record must not keep pointers into them
  // after the return.
  SqlDdlRelationship* item = CurrentRelationship(ctx);
  item->successors = AppendName(ctx, nullptr, &item->successor_count, referenced_class);
  const std::string inverse = std::string("to_") + definition->name + "_" + column;
  sqlDdlSetInverse(ctx, referenced_class, inverse.c_str());
  item->from_foreign_key = 1;
  return sqlDdlAttachItem(ctx);
}

// ---- Index and dictionary statements ---------------------------------------------------

KvStatus sqlDdlBeginIndex(SqlStatementContext* ctx, const char* name, const char* class_name) {
  auto* index = sqlNewRecord<SqlDdlIndex>(ctx);
  index->kind = kSqlDdlIndex;
  index->name = sqlArenaString(ctx, name);
  index->class_name = sqlArenaString(ctx, class_name);
  sqlContextSetDdlDefinition(ctx, index);
  return STS_KORVANE_SUCCESS;
}

// Fills the next free slot without counting it. sqlDdlCountCriterion must follow before the next
// criterion, or that one overwrites this one.
KvStatus sqlDdlSetCriterion(SqlStatementContext* ctx, const char* attribute, int32_t order,
                            int32_t key_size) {
  SqlDdlIndex* index = sqlDdlAs<SqlDdlIndex>(sqlContextDdlDefinition(ctx), kSqlDdlIndex);
  return index != nullptr ? AddCriterion(ctx, index, attribute, order, key_size) : STS_KORVANE_SUCCESS;
}

// To be called once after each sqlDdlSetCriterion that succeeded: the limit is tested there, not
// here.
KvStatus sqlDdlCountCriterion(SqlStatementContext* ctx) {
  if (SqlDdlIndex* index = sqlDdlAs<SqlDdlIndex>(sqlContextDdlDefinition(ctx), kSqlDdlIndex)) {
    ++index->criteria_count;
  }
  return STS_KORVANE_SUCCESS;
}

// Serves both statements: a definition has one kind, so at most one of the two branches applies.
KvStatus sqlDdlSetUnique(SqlStatementContext* ctx, int32_t unique) {
  SqlDdlDefinition* definition = sqlContextDdlDefinition(ctx);
  if (auto* index = sqlDdlAs<SqlDdlIndex>(definition, kSqlDdlIndex)) index->unique = unique;
  if (auto* dictionary = sqlDdlAs<SqlDdlDictionary>(definition, kSqlDdlDictionary))
    dictionary->unique = unique;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDdlBeginDictionary(SqlStatementContext* ctx, const char* name, const char* attribute,
                               const char* class_name, int32_t case_given, int32_t case_sensitive,
                               const char* make_entry) {
  auto* dictionary = sqlNewRecord<SqlDdlDictionary>(ctx);
  dictionary->kind = kSqlDdlDictionary;
  dictionary->name = sqlArenaString(ctx, name);
  dictionary->case_given = case_given;
  dictionary->case_sensitive = case_sensitive;
  dictionary->make_entry = sqlArenaString(ctx, make_entry);
  // Set before the attribute is looked up, so the statement has its definition even if the lookup
  // fails.
  sqlContextSetDdlDefinition(ctx, dictionary);
  // Without both names there is nothing to look up, and the dictionary is left without an
  // attribute.
  if (attribute == nullptr || class_name == nullptr) return STS_KORVANE_SUCCESS;
  dictionary->attribute_name = sqlArenaString(ctx, attribute);
  dictionary->class_name = sqlArenaString(ctx, class_name);
  // Reads the attribute's description through the connection while parsing, so an unknown class or
  // attribute fails the statement here. A successful status is returned unchanged.
  const KvStatus st =
      KvCtxGetClassAttribute(sqlContextConnection(ctx), &dictionary->attribute, class_name, attribute);
  return KV_STS_SUCCESS(st) ? st : sqlFailStatement(st, sqlContextStatement(ctx));
}
