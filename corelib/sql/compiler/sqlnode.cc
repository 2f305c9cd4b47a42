// Expression and condition nodes: constructors and the questions about their types and
// classes.
#include "kvsql/sqlnode.h"
#include "kvsql/scopes.h"

#include <algorithm>
#include <cstring>

#include "callforms.h"
#include "kvsql/schemalookups.h"

namespace {

// Sets only the kind and the type; each constructor that calls this stores the value in the member
// that belongs to its type.
SqlNode* NewConstant(SqlStatementContext* ctx, int32_t type) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeConstant;
  node->constant.type = type;
  return node;
}

// Keeps the classes distinct and in the order found. sqlNodeListClass depends on this: a size of 1
// means that all sources agree on one class.
void AddClass(std::vector<KvOid>* classes, KvOid class_oid) {
  if (std::find(classes->begin(), classes->end(), class_oid) == classes->end()) classes->push_back(class_oid);
}

// The status is not looked at; root starts as 0, so that a lookup that sets nothing answers 0, no
// class.
KvOid RootObjectClass(KvContext* connection) {
  KvOid root = 0;
  KvCtxGetClass(connection, &root, "KvObject");
  return root;
}

// The successor classes of a relationship; with none, the root object class.
void AddSuccessorClasses(KvContext* connection, KvOid relationship, std::vector<KvOid>* classes) {
  KvSize count = 0;
  KvOid* successors = nullptr;
  // A failed call and an empty answer are treated alike: the relationship may then lead to any
  // object, which the root class stands for.
  if (KV_STS_SUCCESS(KvCtxMGetSuccessors(connection, &count, &successors, relationship, "KvSuccessors")) &&
      count > 0) {
    for (KvSize i = 0; i < count; ++i) AddClass(classes, successors[i]);
  } else {
    AddClass(classes, RootObjectClass(connection));
  }
  // Reached from both branches, because the array has to be released here whether or not it was
  // used; the class ids were copied out before.
  KvMFree(successors);
}

}  // namespace

// The kind starts as a deferred path. The constructors for other expression nodes overwrite it, so
// a caller that uses this one directly must set the kind itself if it wants another.
SqlNode* sqlNewNode(SqlStatementContext* ctx) {
  SqlNode* node = sqlNewRecord<SqlNode>(ctx);
  node->kind = kSqlNodeDeferredPath;
  return node;
}

SqlNode* sqlNewDoubleConstant(SqlStatementContext* ctx, double value) {
  SqlNode* node = NewConstant(ctx, KV_DOUBLE);
  node->constant.value.real = value;
  return node;
}

// The two words are stored as given, without a check against the type; timestamps and intervals
// are both built through here.
SqlNode* sqlNewTypedConstant(SqlStatementContext* ctx, int32_t type, int32_t first, int32_t second) {
  SqlNode* node = NewConstant(ctx, type);
  node->constant.value.words[0] = first;
  node->constant.value.words[1] = second;
  return node;
}

SqlNode* sqlNewTimestampConstant(SqlStatementContext* ctx, int32_t first, int32_t second) {
  return sqlNewTypedConstant(ctx, KV_TIMESTAMP, first, second);
}

SqlNode* sqlNewIntervalConstant(SqlStatementContext* ctx, int32_t first, int32_t second) {
  return sqlNewTypedConstant(ctx, KV_INTERVAL, first, second);
}

SqlNode* sqlNewNumericConstant(SqlStatementContext* ctx, const KvNumeric& value) {
  SqlNode* node = NewConstant(ctx, KV_NUMERIC);
  node->constant.value.numeric = value;
  return node;
}

SqlNode* sqlNewLongConstant(SqlStatementContext* ctx, int64_t value) {
  SqlNode* node = NewConstant(ctx, KV_LONG);
  node->constant.value.integer = value;
  return node;
}

// The length counts bytes, not characters: one UTF-16 character has length 2, which
// sqlNodeIsCharacter relies on. The node keeps a copy in the context's arena.
SqlNode* sqlNewStringConstant(SqlStatementContext* ctx, const char* text, int32_t length, int32_t encoding) {
  SqlNode* node = NewConstant(ctx, KV_STRING);
  // A negative length would turn into a huge size_t, so it copies no bytes instead.
  const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  // 8-bit text is copied without its length and so must end in a zero byte. Other encodings pass
  // the byte count, because UTF-16 text can hold zero bytes inside a character.
  node->constant.value.bytes =
      encoding == kSqlEncoding8Bit ? sqlArenaString(ctx, text) : sqlArenaBytes(ctx, text, count);
  node->constant.length = length;
  node->constant.encoding = encoding;
  return node;
}

SqlNode* sqlNewUnaryOperator(SqlStatementContext* ctx, SqlNode* operand, int32_t op) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeOperator;
  node->op.form = kSqlUnary;
  node->op.left = operand;
  node->op.op = op;
  return node;
}

// Starts as a unary node, which already places the left operand and the operator; the form must
// then be changed, since it is what marks the node as having a right operand.
SqlNode* sqlNewBinaryOperator(SqlStatementContext* ctx, SqlNode* left, int32_t op, SqlNode* right) {
  SqlNode* node = sqlNewUnaryOperator(ctx, left, op);
  node->op.form = kSqlBinary;
  node->op.right = right;
  return node;
}

// Both types are kept because the questions below use different ones: sqlNodeType reads
// attribute_type, the class reference tests read working_type. The reference type and the value
// class are not set here, though sqlNodeType and sqlNodeClass read them.
SqlNode* sqlNewColumnNode(SqlStatementContext* ctx, char* name, SqlValueItem* path, int32_t attribute_type,
                          KvOid owner_class, KvOid property, void* source) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeColumn;
  node->column.name = name;
  node->column.path = path;
  node->column.attribute_type = attribute_type;
  node->column.working_type = sqlNormalizeType(attribute_type);
  node->column.owner_class = owner_class;
  node->column.property = property;
  node->column.source = source;
  return node;
}

// The operands are expressions and go into left_operand and right_operand; a connective keeps its
// conditions in left and right. The kind tells which pair to follow.
SqlConditionNode* sqlNewPredicate(SqlStatementContext* ctx, SqlNode* left, int32_t op, SqlNode* right) {
  auto* node = sqlNewRecord<SqlConditionNode>(ctx);
  node->kind = kSqlConditionPredicate;
  node->left_operand = left;
  node->op = op;
  node->right_operand = right;
  return node;
}

SqlConditionNode* sqlNewConditionNode(SqlStatementContext* ctx, int32_t op, SqlConditionNode* left,
                                      SqlConditionNode* right) {
  auto* node = sqlNewRecord<SqlConditionNode>(ctx);
  node->kind = kSqlConditionConnective;
  node->op = op;
  node->left = left;
  node->right = right;
  return node;
}

// Answers the type code of the node's result, from the payload its kind selects. 0 means no type
// is known, as for a variable without a declaration.
int32_t sqlNodeType(const SqlNode* node) {
  switch (node->kind) {
    case kSqlNodeConstant:
      return node->constant.type;
    case kSqlNodeColumn:
    case kSqlNodeDeferredPath:
      // KV_OID says only that the column holds an object reference; the more exact type is in
      // reference_type. A deferred path uses the same column payload.
      return node->column.attribute_type == KV_OID ? node->column.reference_type : node->column.attribute_type;
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
      return node->op.result_type;
    case kSqlNodeFunction:
      return node->function.result.code();
    case kSqlNodeObjectList:
      return kSqlOidList;
    case kSqlNodeVariable:
      return node->variable.declaration != nullptr ? node->variable.declaration->type.code() : 0;
    case kSqlNodeMethodCall:
      return node->call.result.code();
    default:
      return 0;
  }
}

// Operators and functions carry a list flag of their own, so their type code alone does not tell;
// columns, variables and method calls are judged by the type code.
bool sqlNodeIsList(const SqlNode* node) {
  switch (node->kind) {
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
      return node->op.list != 0;
    case kSqlNodeFunction:
      return node->function.list != 0;
    case kSqlNodeColumn:
    case kSqlNodeVariable:
    case kSqlNodeMethodCall:
      return sqlTypeIsList(sqlNodeType(node));
    default:
      return false;
  }
}

// 0 means that the node names no class. Object lists also end there, since they may mix classes;
// sqlNodeListClass answers for them.
KvOid sqlNodeClass(const SqlNode* node) {
  switch (node->kind) {
    case kSqlNodeColumn:
      return node->column.value_class;
    case kSqlNodeFunction:
      return node->function.class_id;
    case kSqlNodeVariable:
      return node->variable.declaration != nullptr ? node->variable.declaration->class_id : 0;
    case kSqlNodeMethodCall:
      return node->call.class_id;
    default:
      return 0;
  }
}

// Besides KV_CHAR, a string constant of exactly one character qualifies: length 2 in UTF-16,
// length 1 in any other encoding. An empty string, or a string that is not a constant, does not.
bool sqlNodeIsCharacter(const SqlNode* node) {
  if (sqlNodeType(node) == KV_CHAR) return true;
  if (node->kind != kSqlNodeConstant || node->constant.type != KV_STRING) return false;
  const int32_t one_character = node->constant.encoding == kSqlEncodingUtf16 ? 2 : 1;
  return node->constant.length == one_character;
}

// Property 0 marks the class itself. With a property the same working type is a relationship step,
// which sqlCollectClasses resolves to successor classes.
bool sqlNodeIsClassReference(const SqlNode* node) {
  return node->kind == kSqlNodeColumn && node->column.working_type == kSqlClassReference &&
         node->column.property == 0;
}

// Adds to the set without clearing it, so that the recursive calls for the parts of a selection
// share one result. A null node or a failed class lookup adds nothing.
void sqlCollectClasses(SqlStatementContext* ctx, const SqlNode* node, std::vector<KvOid>* classes) {
  if (node == nullptr) return;
  KvContext* connection = sqlContextConnection(ctx);
  switch (node->kind) {
    case kSqlNodeVariable:
      if (node->variable.declaration != nullptr) AddClass(classes, node->variable.declaration->class_id);
      return;
    case kSqlNodeConstant:
      // An object constant holds only the object's id, so the connection is asked for the object's
      // class.
      if (node->constant.type == KV_OID) {
        KvOid class_oid = 0;
        if (KV_STS_SUCCESS(KvCtxGetObjectClass(connection, &class_oid, static_cast<KvOid>(node->constant.value.integer)))) {
          AddClass(classes, class_oid);
        }
      }
      return;
    case kSqlNodeColumn:
      // A relationship step yields the relationship's successor classes.
      if (node->column.working_type == kSqlClassReference && node->column.property != 0) {
        AddSuccessorClasses(connection, node->column.property, classes);
      }
      return;
    case kSqlNodeObjectList:
      break;
    default:
      return;
  }
  // Only object list nodes get past the switch above, so the objects payload is the valid one
  // here.
  const SqlObjectListPayload& list = node->objects;
  switch (list.variant) {
    case kSqlSelectionItems:
      for (const SqlValueItem* item = list.items; item != nullptr; item = item->next) {
        // The item pointer is untyped; in this variant each item must be an expression node.
        sqlCollectClasses(ctx, static_cast<const SqlNode*>(item->item), classes);
      }
      return;
    case kSqlSelectionUnion:
    case kSqlSelectionIntersect:
    case kSqlSelectionExcept:
      // Both sides count for all three operators, also for EXCEPT, whose result holds objects of
      // the left side only. The set is thus an upper bound: A EXCEPT B gives A and B.
      sqlCollectClasses(ctx, list.left, classes);
      sqlCollectClasses(ctx, list.right, classes);
      return;
    case kSqlSelectionGroup:
      sqlCollectClasses(ctx, list.left, classes);
      return;
    case kSqlSelectionSuccessors:
      // The parser keeps the path of the relationship; a relationship word is older usage.
      if (list.left != nullptr) {
        sqlCollectClasses(ctx, list.left, classes);
      } else {
        AddSuccessorClasses(connection, list.relationship, classes);
      }
      return;
    case kSqlSelectionByName:
    case kSqlSelectionByNameUnresolved: {
      SqlDeclaration* variable = nullptr;
      // A name without a handle may be a variable in scope, whose declared class then decides.
      // Otherwise the handle is used to ask the connection for the selection's class.
      if (list.handle == 0 && list.name != nullptr && sqlScopeLookup(ctx, list.name, &variable, nullptr) != 0 &&
          variable != nullptr) {
        AddClass(classes, variable->class_id);
        return;
      }
      KvOid class_oid = 0;
      if (KV_STS_SUCCESS(KvCtxSelectionGetClass(connection, &class_oid, list.handle))) AddClass(classes, class_oid);
      return;
    }
    default:
      return;
  }
}

// Reduces a list to one class: a union of two selections of class A gives A, one of A and B gives
// the root object class. 0 means that no class could be found or that the node is not an object
// list.
KvOid sqlNodeListClass(SqlStatementContext* ctx, const SqlNode* node) {
  switch (node->kind) {
    case kSqlNodeObjectList: {
      std::vector<KvOid> classes;
      sqlCollectClasses(ctx, node, &classes);
      if (classes.empty()) return 0;
      return classes.size() == 1 ? classes.front() : RootObjectClass(sqlContextConnection(ctx));
    }
    case kSqlNodeVariable: {
      const SqlDeclaration* declaration = node->variable.declaration;
      return declaration != nullptr && declaration->type.isObjectList() ? declaration->class_id : 0;
    }
    case kSqlNodeMethodCall:
      return node->call.result.isObjectList() ? node->call.class_id : 0;
    default:
      return 0;
  }
}

bool sqlCheckOperandType(SqlStatementContext* ctx, const SqlNode* node, int32_t target_type, KvOid target_class) {
  // Types that do not compare are refused, with one exception: a class reference without a
  // property may stand where a string is expected.
  if (!sqlTypesComparable(sqlNodeType(node), target_type)) {
    return sqlNodeIsClassReference(node) && target_type == KV_STRING;
  }
  if (target_type == kSqlOidList || target_type == kSqlClassReference) {
    const KvOid node_class = sqlNodeListClass(ctx, node);
    // An unknown class (0) is accepted, as there is nothing to compare. Otherwise the target must
    // be a superclass of the node's class; a list of mixed classes counts as the root class, so a
    // narrower target is refused.
    return node_class == 0 || sqlClassIsSuperclassOf(sqlContextConnection(ctx), target_class, node_class);
  }
  // Being comparable is not enough for a character target: a constant 'AB' in an 8-bit encoding
  // has length 2 and is refused, 'A' passes.
  if (target_type == KV_CHAR) return sqlNodeIsCharacter(node);
  return true;
}
