// Method calls in expressions and CALL statements: the receiver of the call path, the
// lookup of each method of the chain (built-ins, relationships used as methods, stored
// methods), the check of its arguments and the dispatch table of an instance call.
#include <cstring>

#include <vector>

#include "exprcheck_internal.h"
#include "kvobjects/errstate.h"
#include "kvsql/blocks.h"
#include "kvsql/constants.h"
#include "kvsql/expressions.h"
#include "kvsql/method_signatures.h"
#include "kvsql/methods.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

namespace {

// Resolves chains of method calls into linked SqlMethodCall records under one call node.
// sqlMethodCall finds the first method in a name path, BuildReceiver works out what stands before
// it, and ResolveMethodCall handles each link, passing the class of its result on as the receiver
// class of the next. FindMethod decides what a name means, and BuildDispatchTable adds a table
// where subclasses answer differently. sqlExpressionMethodCall enters the same resolution with a
// receiver that is already a node. sqlTakeMethodArguments has to store the arguments in the path
// before sqlMethodCall reads them.
KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

// A lookup that may fail without leaving its message behind.
template <typename Lookup>
bool Probe(Lookup lookup) {
  // A copy, not a pointer, because the lookup may overwrite the state. It is put back after
  // success as well as failure, so a caller that needs the message must not use Probe.
  const KvErrorState saved = *KvErrorStateGet();
  const bool found = lookup();
  *KvErrorStateGet() = saved;
  return found;
}

// Pairs a method name with a fixed id, so finding one of these needs no lookup in the class
// dictionary.
struct BuiltinName {
  const char* name;
  KvOid id;
};

// Methods of a SELECTION variable.
constexpr BuiltinName kSelectionMethods[] = {
    {"COUNT", kSqlMethodCount},   {"REMOVE", kSqlMethodRemove}, {"REMOVE_AT", kSqlMethodRemoveAt},
    {"CLEAR", kSqlMethodClear},   {"GET", kSqlMethodGet},       {"ADD", kSqlMethodAdd},
    {"ADD_ALL", kSqlMethodAddAll}, {"INSERT", kSqlMethodInsert}, {"SET", kSqlMethodSet},
    {"CONTAINS", kSqlMethodContains},
};

// A method of 0 means nothing was found. At most one flag is set, and a method with neither flag
// is a stored method.
struct Found {
  KvOid method = 0;
  bool relationship = false;
  bool builtin = false;
};

// The method a receiver of receiver_class answers to name with.
Found FindMethod(SqlStatementContext* ctx, const char* name, KvOid receiver_class, bool selection_receiver,
                 bool static_call) {
  Found found;
  // Without a known class nothing is looked up, built-ins included; the caller sees this as a
  // method not found.
  if (receiver_class == 0) return found;
  KvContext* connection = sqlContextConnection(ctx);
  // The order sets which meaning wins when a name has several: built-in first, then relationship,
  // then stored method.
  found.method = sqlBuiltinMethodId(connection, name, receiver_class, selection_receiver, static_call);
  if (found.method != 0) {
    found.builtin = true;
    return found;
  }
  found.method = sqlRelationshipMethod(connection, name, receiver_class);
  if (found.method != 0) {
    found.relationship = true;
    return found;
  }
  // Kept apart from found.method until the static flag has been compared, so a method of the wrong
  // sort is not returned.
  KvOid method = 0;
  const bool exists = Probe([&] {
    return KV_STS_SUCCESS(KvCtx_GetClassMethod(connection, &method, receiver_class, name)) && method != 0;
  });
  if (!exists) return found;
  // Stays 0 if the attribute cannot be read, which makes the method count as an instance method.
  // The result of Probe is ignored for that reason.
  int32_t is_static = 0;
  KvSize size = sizeof is_static;
  Probe([&] {
    return KV_STS_SUCCESS(KvCtxGetValue(connection, method, "KvStatic", nullptr, &is_static, nullptr, &size, nullptr));
  });
  // A static method called on an object, or an instance method called on a class, leaves 0 behind
  // and is treated as not found.
  if ((is_static != 0) == static_call) found.method = method;
  return found;
}

KvStatus RefusedInSelectList(SqlStatementContext* ctx) {
  return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, Statement(ctx), 1,
                        "Method cannot be used in SELECT clause in this release of Korvane.");
}

bool CollectingSelectList(SqlStatementContext* ctx) {
  const SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  // Inside a compound statement the answer is no, even if the current query is reading a select
  // list.
  return query != nullptr && query->select_list && !sqlInCompoundStatement(ctx);
}

// The dispatch table of an instance call: only when a subclass has its own method.
KvStatus BuildDispatchTable(SqlStatementContext* ctx, SqlMethodCall* call, KvOid found, bool selection_receiver) {
  // The direct target is set first and stands on each successful return below, until an override
  // replaces it with the table.
  call->method = found;
  // Built-ins and methods of selections are not overridden by subclasses, so they keep the direct
  // target.
  if (selection_receiver || call->builtin) return STS_KORVANE_SUCCESS;
  KvContext* connection = sqlContextConnection(ctx);
  KvSize count = 0;
  KvOid* subclasses = nullptr;
  const KvStatus st = KvCtx_MGetAllSubclasses(connection, &count, &subclasses, call->receiver_class);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
  // One entry more than there are subclasses: entry 0 holds the receiver's own class.
  auto* table = static_cast<SqlDispatchEntry*>(sqlContextAlloc(ctx, sizeof(SqlDispatchEntry) * (count + 1)));
  table[0] = {call->receiver_class, found};
  bool overridden = false;
  for (KvSize i = 0; i < count; ++i) {
    // The name is looked up again from each subclass, and an inherited method gives the same id as
    // found. With method 100 on the class, 200 on one subclass and nothing new on another, the
    // table holds 100, 200, 100 and counts as overridden.
    const KvOid method = FindMethod(ctx, call->name, subclasses[i], false, false).method;
    table[i + 1] = {subclasses[i], method};
    if (method != found) overridden = true;
  }
  // The list came from the interface and is released here, after its last use; the table belongs
  // to the context and is not freed by hand.
  KvMFree(subclasses);
  if (!overridden) return STS_KORVANE_SUCCESS;
  // Starts at 1 because ResolveMethodCall has already recorded the method of entry 0. An entry of
  // 0 has no method to depend on, and repeated ids are dropped by sqlAddMethodDependency.
  for (KvSize i = 1; i <= count; ++i) {
    if (table[i].method != 0) sqlAddMethodDependency(ctx, table[i].method);
  }
  call->dispatch = table;
  call->dispatch_count = static_cast<int32_t>(count + 1);
  // Cleared so that the target is taken from the table and not from a single method.
  call->method = 0;
  return STS_KORVANE_SUCCESS;
}

// Resolves one method of a chain on *receiver_class, which becomes the class of the
// call's result.
KvStatus ResolveMethodCall(SqlStatementContext* ctx, SqlMethodCall* call, KvOid* receiver_class, bool static_call) {
  // Relies on the caller having set receiver_type; it is what opens the built-in methods of
  // selections.
  const bool selection_receiver = call->receiver_type == kSqlOidList;
  call->receiver_class = *receiver_class;
  const Found found = FindMethod(ctx, call->name, *receiver_class, selection_receiver, static_call);
  if (found.method == 0) {
    // While a stored method is being defined, an unknown method is not reported. The definition is
    // marked signature_only, which makes sqlCheckMethodReturns skip its test, and a status of its
    // own is returned. Elsewhere the statement fails with the method's name.
    if (SqlDdlMethod* method = sqlMethodContext(ctx) != nullptr ? sqlMethodDefinition(ctx) : nullptr) {
      method->signature_only = 1;
      return STS_KORVANE_UNRESOLVED_METHOD;
    }
    return sqlReportError(STS_KORVANE_NOSUCHMETHOD, Statement(ctx), 1, call->name);
  }
  if (CollectingSelectList(ctx) && !found.relationship) return RefusedInSelectList(ctx);
  call->builtin = found.builtin;
  call->relationship = found.relationship;
  // Only stored methods are recorded; built-ins and relationships are not methods that the
  // definition could depend on.
  if (sqlMethodContext(ctx) != nullptr && !found.relationship && !found.builtin) {
    sqlAddMethodDependency(ctx, found.method);
  }
  // Has to pass before the result's class is read below, as that class becomes the receiver of the
  // next link.
  const KvStatus st = sqlCheckCallSignature(ctx, call, found.method, found.relationship, found.builtin);
  if (!KV_STS_SUCCESS(st)) return st;
  *receiver_class = call->result.class_id;
  // A static call, a call on one known object and a relationship each have a single target, so no
  // subclass needs looking at.
  if (static_call || call->receiver_object != 0 || found.relationship) {
    call->method = found.method;
    return STS_KORVANE_SUCCESS;
  }
  return BuildDispatchTable(ctx, call, found.method, selection_receiver);
}

// The receiver named by the path's names before the first method: its kind, class and
// the node of a navigation to it.
// The class of the objects a receiver path reaches: the node's own, else the one
// successor class of the relationship it ends in.
KvOid PathClass(SqlStatementContext* ctx, const SqlNode* node) {
  const KvOid own = sqlNodeClass(node);
  if (own != 0) return own;
  std::vector<KvOid> classes;
  sqlCollectClasses(ctx, node, &classes);
  // With several possible classes, or none, the class stays unknown as 0 and FindMethod will find
  // nothing.
  return classes.size() == 1 ? classes[0] : 0;
}

// The cases are tried in order: a class for a static call, the object of LOOKUP, SELF inside a
// method, a declared variable, and last a path in the nearest query. first_method must be at least
// 1, since name 0 is the head of the receiver.
KvStatus BuildReceiver(SqlStatementContext* ctx, const SqlNamePath* path, int32_t first_method, bool static_call,
                       bool call_statement, SqlMethodCall* call) {
  KvContext* connection = sqlContextConnection(ctx);
  const char* head = path->names[0];
  KvOid receiver = 0;
  if (static_call) {
    const KvStatus st = KvCtxGetClass(connection, &receiver, head);
    if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
    call->receiver_kind = kSqlReceiverClass;
    call->receiver_class = receiver;
    return STS_KORVANE_SUCCESS;
  }
  // The names are class, method, number: with first_method 1 the count is 3, which is more than 2,
  // and the number is read from index 2.
  if (call_statement && path->count > first_method + 1) {
    // CALL LOOKUP(class, 'number').method(...): the number follows the method's name.
    KvStatus st = KvCtxGetClass(connection, &receiver, head);
    if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
    int64_t object = 0;
    st = sqlParseIntegerConstant(ctx, path->names[first_method + 1], &object);
    if (!KV_STS_SUCCESS(st)) return st;
    call->receiver_kind = kSqlReceiverObject;
    call->receiver_class = receiver;
    call->receiver_object = static_cast<KvOid>(object);
    return STS_KORVANE_SUCCESS;
  }
  SqlDeclaration* variable = nullptr;
  SqlNode* node = nullptr;
  if (sqlNamesEqual(head, "SELF") && sqlMethodContext(ctx) != nullptr) {
    const SqlDdlMethod* method = sqlMethodDefinition(ctx);
    // A static method has no object, so SELF has no meaning in its body.
    if (method->is_static) return sqlReportError(STS_KORVANE_SYNTAX_ERROR, Statement(ctx), 0);
    // Finds the variable that sqlMethodHeader declares for instance methods.
    sqlScopeLookup(ctx, "SELF", &variable, nullptr);
    call->receiver_kind = kSqlReceiverSelf;
    call->receiver_class = method->class_id;
    call->variable = variable;
  } else if (sqlInCompoundStatement(ctx) && sqlScopeLookup(ctx, head, &variable, nullptr) != 0) {
    // A cursor variable stands for the current row of its owner's query, so that query is attached
    // too; other variables hold an object or a selection, told apart by receiver_type.
    call->receiver_kind = variable->cursor ? kSqlReceiverQueryRow : kSqlReceiverObject;
    call->receiver_class = variable->class_id;
    call->receiver_type = variable->type.code();
    call->variable = variable;
    if (variable->cursor && variable->owner != nullptr) call->query = variable->owner->query;
  } else {
    SqlQueryBlock* query = sqlNearestQuery(ctx);
    if (query == nullptr) return sqlReportError(STS_KORVANE_INVALID_PROPERTY, Statement(ctx), 1, head);
    if (sqlNamesEqual(head, "SELF") && first_method == 1 && query->from_items != nullptr) {
      // SELF.m(...) of a query outside a method: the query's row.
      call->receiver_kind = kSqlReceiverQueryRow;
      call->query = query;
      call->receiver_class = sqlFromItemClass(query->from_items);
      // Marks the source as needed, since the call reads its row although no path names it.
      query->from_items->used = 1;
      return STS_KORVANE_SUCCESS;
    }
    // Works on a copy so that the shared path keeps its method names. For e.dept.getName()
    // first_method is 2, and the copy holds just e.dept.
    SqlNamePath prefix = *path;
    prefix.count = first_method;
    prefix.method_depth = -1;
    const KvStatus st = sqlResolveFromPath(ctx, query, &prefix, &node);
    if (!KV_STS_SUCCESS(st)) return st;
    call->receiver_kind = kSqlReceiverQueryRow;
    call->query = query;
    call->path = node;
    call->receiver_class = PathClass(ctx, node);
    // The resolved path already includes the members, so the navigation from a variable below must
    // not run.
    return STS_KORVANE_SUCCESS;
  }
  // Members between the variable and the method are navigated from it.
  if (first_method > 1) {
    node = sqlNewNode(ctx);
    node->kind = kSqlNodeVariable;
    node->variable.declaration = variable;
    // Each member becomes the base of the next: v.dept.getName() has first_method 2, so one step
    // from v to dept is made.
    for (int32_t i = 1; i < first_method; ++i) {
      SqlNode* member = nullptr;
      const KvStatus st = sqlMemberOfExpression(ctx, node, path->names[i], &member);
      if (!KV_STS_SUCCESS(st)) return st;
      node = member;
    }
    call->path = node;
    // From here the class and type are those of the last member reached, no longer those of the
    // variable.
    call->receiver_class = PathClass(ctx, node);
    call->receiver_type = sqlNodeType(node);
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvOid sqlBuiltinMethodId(KvContext* connection, const char* name, KvOid receiver_class, bool selection_receiver,
                         bool static_call) {
  // Answers for any receiver, static or not, before the narrower cases are looked at.
  if (sqlNamesEqual(name, "isPredefinedObject")) return kSqlMethodIsPredefinedObject;
  // Belongs only to instances of KvClass or its subclasses. For other receivers the name falls
  // through and may still be found as a relationship or stored method.
  if (sqlNamesEqual(name, "isMetaSchema") && !static_call) {
    KvOid meta_class = 0;
    if (Probe([&] { return KV_STS_SUCCESS(KvCtxGetClass(connection, &meta_class, "KvClass")); }) &&
        sqlClassIsSubclassOf(connection, receiver_class, meta_class)) {
      return kSqlMethodIsMetaSchema;
    }
  }
  if (!selection_receiver) return 0;
  for (const BuiltinName& builtin : kSelectionMethods) {
    if (sqlNamesEqual(name, builtin.name)) return builtin.id;
  }
  return 0;
}

KvOid sqlRelationshipMethod(KvContext* connection, const char* name, KvOid receiver_class) {
  KvOid relationship = 0;
  const bool found = Probe([&] {
    return KV_STS_SUCCESS(KvCtx_GetClassRelationship(connection, &relationship, receiver_class, name));
  });
  // 0 means that the class has no such relationship; the failed lookup leaves no message.
  return found ? relationship : 0;
}

void sqlTakeMethodArguments(SqlStatementContext* ctx, SqlNamePath* path, int32_t depth) {
  // A depth outside the path's arrays is ignored, which protects the writes below.
  if (depth < 0 || depth >= kSqlPathNames) return;
  // This mark is how sqlMethodCall tells where the receiver ends and the methods begin.
  path->called[depth] = 1;
  SqlValueItem* arguments = ctx->method_arguments[0];
  // The list is taken out of its slot so that the next call in the chain does not receive it
  // again.
  ctx->method_arguments[0] = nullptr;
  if (depth >= kSqlPathArgumentSlots) return;
  SqlValueItem* head = nullptr;
  // tail points at the link to be filled next, so the cells are appended and the arguments keep
  // their written order.
  SqlValueItem** tail = &head;
  for (SqlValueItem* cell = arguments; cell != nullptr; cell = cell->next) {
    auto* child = static_cast<SqlStatementContext*>(cell->item);
    *tail = sqlNewListCell(ctx, nullptr, sqlPopExpression(child));
    tail = &(*tail)->next;
  }
  path->arguments[depth] = head;
}

namespace {

// The call node of a resolved chain whose last call is `last`.
SqlNode* CallNode(SqlStatementContext* ctx, SqlMethodCall* call, const SqlMethodCall* last) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeMethodCall;
  node->call.call = call;
  node->call.class_id = last->result.class_id;
  const int32_t type = last->result.type;
  node->call.result.first = type == KV_OID ? 1 : type;
  node->call.result.second = type;
  return node;
}

}  // namespace

KvStatus sqlExpressionMethodCall(SqlStatementContext* ctx, SqlNode* receiver, const char* name,
                                 SqlValueItem* arguments, SqlNode** out) {
  if (CollectingSelectList(ctx)) return RefusedInSelectList(ctx);
  auto* call = sqlNewRecord<SqlMethodCall>(ctx);
  call->receiver_kind = kSqlReceiverObject;
  call->receiver_type = sqlNodeType(receiver);
  call->path = receiver;
  // Copied into the arena, so the name does not depend on the caller's buffer.
  call->name = sqlArenaString(ctx, name);
  call->arguments = arguments;
  // A local copy, because ResolveMethodCall overwrites it with the class of the result.
  KvOid receiver_class = sqlNodeClass(receiver);
  const KvStatus st = ResolveMethodCall(ctx, call, &receiver_class, false);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = CallNode(ctx, call, call);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlMethodCall(SqlStatementContext* ctx, int32_t static_call, int32_t call_statement) {
  const SqlNamePath* path = sqlPath(ctx);
  // The select list is read before its FROM sources are known: no receiver can be found
  // there, and methods are not run per row.
  if (CollectingSelectList(ctx)) return RefusedInSelectList(ctx);
  int32_t first_method = -1;
  // Starts at 1, as the first name is always receiver. In a.b.c() the mark is at depth 2, leaving
  // a.b as the receiver.
  for (int32_t depth = 1; depth < path->count && first_method < 0; ++depth) {
    if (path->called[depth]) first_method = depth;
  }
  // x.m( ) without arguments: the last name is the method.
  if (first_method < 0) first_method = path->count - 1;
  // A single name has a count of 1 and so gives 0: a method without a receiver.
  if (first_method < 1) return sqlReportError(STS_KORVANE_SYNTAX_ERROR, Statement(ctx), 0);

  auto* call = sqlNewRecord<SqlMethodCall>(ctx);
  KvStatus st = BuildReceiver(ctx, path, first_method, static_call != 0, call_statement != 0, call);
  if (!KV_STS_SUCCESS(st)) return st;

  // LOOKUP's number follows the method's name; it is no method of the chain.
  const bool lookup = call_statement && !static_call && call->receiver_kind == kSqlReceiverObject &&
                      call->variable == nullptr;
  // For x.a().b() the count is 3 and first_method 1, so the loop makes links for depths 1 and 2.
  // For LOOKUP it makes one.
  const int32_t last = lookup ? first_method + 1 : path->count;
  KvOid receiver_class = call->receiver_class;
  SqlMethodCall* previous = nullptr;
  for (int32_t depth = first_method; depth < last; ++depth) {
    // The first link is the record BuildReceiver filled; later ones are new and hang on
    // previous->next.
    SqlMethodCall* link = previous == nullptr ? call : sqlNewRecord<SqlMethodCall>(ctx);
    if (previous != nullptr) {
      link->receiver_kind = kSqlReceiverObject;
      // The type of the previous result lets a method that returns a selection be followed by
      // COUNT and its like.
      link->receiver_type = previous->result.type;
      previous->next = link;
    }
    link->name = path->names[depth];
    // Only the first link can be static; those after it are called on a returned value.
    link->is_static = previous == nullptr ? static_call : 0;
    link->arguments = depth < kSqlPathArgumentSlots ? path->arguments[depth] : nullptr;
    st = ResolveMethodCall(ctx, link, &receiver_class, previous == nullptr && static_call != 0);
    if (!KV_STS_SUCCESS(st)) return st;
    previous = link;
  }
  sqlContextSetCurrentNode(ctx, CallNode(ctx, call, previous));
  return STS_KORVANE_SUCCESS;
}
