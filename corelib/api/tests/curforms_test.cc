// The current-connection forms: the call table names exactly the interface's forms, each is
// exported, each refuses to run without a current connection, and with one each gives the
// result of its explicit-context form on the current context.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api_test_support.h"
#include "korvane.h"

namespace curforms_test {

// Every current-connection form of the interface, by group.
const char* const kCurrentConnectionForms[] = {
    // Lifecycle
    "KvSetOwnPassword", "KvStartVersionAccess", "KvEndVersionAccess", "KvGetConfigurationInfo",
    "KvStartTransaction", "KvDebugResetContext", "KvCommitTransaction", "KvAbortTransaction", "KvPrint",
    "KvObjectPrint", "KvGetConnectionState", "KvGetNumDataBytesReceived", "KvGetNumDataBytesSent",
    // Objects and values
    "KvLoadObjects", "KvLoadNumObjects", "KvFreeObjects", "KvFreeNumObjects", "KvGetValue", "Kv_GetValue",
    "KvMGetValue", "Kv_MGetValue", "KvGetListElements", "Kv_GetListElements", "KvGetDimension",
    "Kv_GetDimension", "KvObjectSize", "KvIsPredefinedObject", "KvGetInstancesNumber",
    "Kv_GetInstancesNumber", "KvGetOwnInstancesNumber", "Kv_GetOwnInstancesNumber", "KvIsInstanceOf",
    "Kv_IsInstanceOf", "KvLockObjects", "KvLockNumObjects", "KvPreallocateObjects",
    "KvNumPreallocatedObjects", "KvCreateObject", "Kv_CreateObject", "KvCreateNumObjects",
    "Kv_CreateNumObjects", "KvRemoveObject", "KvSetValue", "Kv_SetValue", "KvSetListElements",
    "Kv_SetListElements", "KvRemoveValue", "Kv_RemoveValue",
    // Relationships
    "KvMGetSuccessors", "Kv_MGetSuccessors", "KvGetSuccessors", "Kv_GetSuccessors", "KvMGetPredecessors",
    "Kv_MGetPredecessors", "KvGetPredecessors", "Kv_GetPredecessors", "KvMGetAddedSuccessors",
    "Kv_MGetAddedSuccessors", "KvGetAddedSuccessors", "Kv_GetAddedSuccessors", "KvMGetRemovedSuccessors",
    "Kv_MGetRemovedSuccessors", "KvGetRemovedSuccessors", "Kv_GetRemovedSuccessors", "KvRemoveAllSuccessors",
    "Kv_RemoveAllSuccessors", "KvAddSuccessor", "Kv_AddSuccessor", "KvAddSuccessors", "Kv_AddSuccessors",
    "KvAddNumSuccessors", "Kv_AddNumSuccessors", "KvRemoveSuccessors", "Kv_RemoveSuccessors",
    "KvRemoveNumSuccessors", "Kv_RemoveNumSuccessors", "Kv_BuildRelationshipFromPkFk",
    "Kv_BuildManyToManyRelationship",
    // Streams
    "KvOpenInstancesStream", "Kv_OpenInstancesStream", "KvOpenOwnInstancesStream",
    "Kv_OpenOwnInstancesStream", "KvOpenSuccessorsStream", "Kv_OpenSuccessorsStream",
    "KvOpenPredecessorsStream", "Kv_OpenPredecessorsStream", "KvOpenEntryPointStream",
    "Kv_OpenEntryPointStream", "KvNextObject", "KvNextObjects", "KvOpenAttributesStream",
    "KvOpenRelationshipsStream", "KvOpenInverseRelationshipsStream", "KvNextProperty", "KvCloseStream",
    "KvOpenVersionStream", "KvNextVersion", "KvOpenIndexEntriesStream", "KvOpenIndexObjectsStream",
    "Kv_OpenIndexEntriesStream", "Kv_OpenIndexObjectsStream", "KvNextIndexEntry",
    // Schema queries
    "KvGetObjectClass", "KvGetObjectsClasses", "KvGetClass", "KvGetAttribute", "KvGetClassAttribute",
    "Kv_GetClassAttribute", "Kv_GetAttributeType", "KvGetRelationship", "KvGetClassRelationship",
    "Kv_GetClassRelationship", "KvGetClassInverseRelationship", "Kv_GetClassInverseRelationship",
    "KvGetIndex", "KvGetEntryPointDictionary", "KvMGetAllAttributes", "Kv_MGetAllAttributes",
    "KvGetAllAttributes", "Kv_GetAllAttributes", "KvMGetAllRelationships", "Kv_MGetAllRelationships",
    "KvGetAllRelationships", "Kv_GetAllRelationships", "KvMGetAllSuperclasses", "Kv_MGetAllSuperclasses",
    "KvGetAllSuperclasses", "Kv_GetAllSuperclasses", "KvMGetAllSubclasses", "Kv_MGetAllSubclasses",
    "KvGetAllSubclasses", "Kv_GetAllSubclasses", "KvMGetAllInverseRelationships",
    "Kv_MGetAllInverseRelationships", "KvGetAllInverseRelationships", "Kv_GetAllInverseRelationships",
    "KvMGetAllIndexes", "Kv_MGetAllIndexes", "KvGetAllIndexes", "Kv_GetAllIndexes", "KvMGetIndexInfo",
    "Kv_MGetIndexInfo", "KvGetIndexInfo", "Kv_GetIndexInfo", "KvGetClassMethod", "Kv_GetClassMethod",
    // Selections, checks, events, user fields and versions
    "KvSelectionOpenStream", "KvSelectionFree", "KvSelectionGetName", "KvSelectionSetName", "KvSelectionGet",
    "KvSelectionGetNumberObjects", "KvSelectionGetClass", "KvSelectionCreate", "KvSelectionAddObject",
    "KvCheckObject", "KvCheckProperty", "Kv_CheckProperty", "KvCheckAttribute", "Kv_CheckAttribute",
    "KvCheckRelationship", "Kv_CheckRelationship", "KvEventSubscribe", "KvEventUnsubscribe", "KvEventWait",
    "KvEventNotify", "KvInitUserField", "KvSetUserFieldValue", "KvGetUserFieldValue",
    "KvRemoveUserFieldValue", "KvClearUserField", "KvGetCurrentVersion", "KvVersionCompare",
    "KvRemoveVersion", "KvGetVersionFromName",
    // Entry-point and index lookups
    "KvMGetObjectsFromEntryPoint", "KvGetObjectsFromEntryPoint", "Kv_MGetObjectsFromEntryPoint",
    "Kv_GetObjectsFromEntryPoint", "KvMGetObjectsFromIndex", "KvGetObjectsFromIndex",
    "Kv_MGetObjectsFromIndex", "Kv_GetObjectsFromIndex", "KvLockObjectsFromEntryPoint",
    "Kv_LockObjectsFromEntryPoint",
    // SQL statements
    "KvSQLAllocStmt", "KvSQLFreeStmt", "KvSQLParse", "KvSQLExecDirect", "KvSQLGetStmtType", "KvSQLGetStmtInfo",
    "KvSQLGetParamValue", "KvSQLMGetParamValue", "KvSQLGetParamTypeValue", "KvSQLMGetParamTypeValue",
    "KvSQLGetParamListElements", "KvSQLGetParamDimensions", "KvSQLGetColumnInfo", "KvSQLGetColumnPrecScale",
    "KvSQLGetColumnMaxSize", "KvSQLNumResultCols", "KvSQLOpenStream", "KvSQLNext", "KvSQLSetCurrent",
    "KvSQLGetRowValue", "KvSQLMGetRowValue", "KvSQLGetRowTypeValue", "KvSQLMGetRowTypeValue",
    "KvSQLGetRowListElements", "KvSQLNumMethodParams", "KvSQLGetMethodParamInfo",
};

// Calls a function with a value-initialised argument of each declared parameter type.
template <typename R, typename... A>
R CallWithZeros(R (*f)(A...)) {
  // The braces value-initialise a temporary for each parameter, so a call declared (KvOid, const
  // char*) receives 0 and a null pointer.
  return f(A{}...);
}
// This overload takes the C-variadic forms, whose type ends in an ellipsis. Only the named
// parameters get a zero; nothing is passed for the ellipsis.
template <typename R, typename... A>
R CallWithZeros(R (*f)(A..., ...)) {
  return f(A{}...);
}
// The leading KvContext* stands outside the pack, so the caller's context goes in first and only
// the parameters after it are zeroed. The number of arguments at the call keeps this overload
// apart from the one above.
template <typename R, typename... A>
R CallWithZeros(R (*f)(KvContext*, A...), KvContext* ctx) {
  return f(ctx, A{}...);
}
// Counterpart for explicit-context functions that end in an ellipsis: the real context, zeros for
// the named parameters, and nothing for the rest.
template <typename R, typename... A>
R CallWithZeros(R (*f)(KvContext*, A..., ...), KvContext* ctx) {
  return f(ctx, A{}...);
}

// One table row reduced to a uniform shape. Whatever parameters a form declares, a captureless
// lambda hides them behind a plain function pointer, so the tests can run all rows in one loop.
struct Form {
  std::string name;
  // Decides which rule applies to the result: a status is checked together with its error text,
  // any other value without one.
  bool returns_status;
  KvStatus (*current)();                // the current-connection form with zero arguments
  // Null for rows flagged H, so it must be tested before it is called.
  KvStatus (*explicit_form)(KvContext*);  // its explicit-context form, when exported
};

// Rows flagged X. The cast gives calls with other return types the same pointer type as the status
// calls, so every row fits in Form.
#define KV_FORM_EXPLICIT_X(ctx_name) [](KvContext* c) { return static_cast<KvStatus>(CallWithZeros(&ctx_name, c)); }
// Rows flagged H have an explicit form that the library keeps internal, so its address must not be
// taken here.
#define KV_FORM_EXPLICIT_H(ctx_name) nullptr
// Chosen when a row has no current-connection form; it expands to nothing and the row adds no
// Form.
#define KV_FORM_0(flag, ret, ctx_name, cur_name)
// The return type is compared as text, as spelt in the row: only a row that says KvStatus sets
// returns_status. The flag is pasted onto KV_FORM_EXPLICIT_, so a new flag letter needs a macro of
// its own here.
#define KV_FORM_1(flag, ret, ctx_name, cur_name)                                       \
  forms.push_back({#cur_name, std::string_view(#ret) == "KvStatus",                    \
                   [] { return static_cast<KvStatus>(CallWithZeros(&cur_name)); },     \
                   KV_FORM_EXPLICIT_##flag(ctx_name)});

// Expands the call table inside the function body, so each row with a current-connection form
// becomes one push_back, in table order. The row macros must be defined before the include and
// undefined after it, because other expansions of the table give them other meanings.
std::vector<Form> TableForms() {
  std::vector<Form> forms;
// KV_CUR_HAS has to be expanded to 0 or 1 before the paste, which then yields KV_FORM_0 or
// KV_FORM_1; pasting directly with ## would glue on the unexpanded text.
#define KV_CALL(flag, ret, ctx_name, cur_name, params, args) \
  KV_CUR_CAT(KV_FORM_, KV_CUR_HAS(cur_name))(flag, ret, ctx_name, cur_name)
// Variadic rows carry an extra worker name, which plays no part here.
#define KV_CALL_VA(flag, ret, ctx_name, cur_name, worker, params, args) \
  KV_CUR_CAT(KV_FORM_, KV_CUR_HAS(cur_name))(flag, ret, ctx_name, cur_name)
#include "korvane_calls.def"
#undef KV_CALL
#undef KV_CALL_VA
  return forms;
}

// Compares the hand-written list with the table in both directions, so a form added to or dropped
// from only one of them fails by name.
TEST(CurrentFormsTest, TableNamesExactlyTheInterfacesForms) {
  std::set<std::string> wanted(std::begin(kCurrentConnectionForms), std::end(kCurrentConnectionForms));
  // The set drops duplicates, so a name listed twice makes it smaller than the array.
  ASSERT_EQ(wanted.size(), std::size(kCurrentConnectionForms)) << "a form is listed twice";
  std::set<std::string> in_table;
  for (const Form& form : TableForms()) {
    // insert() reports false in second when the name is already there, which exposes a second row
    // for the same form.
    EXPECT_TRUE(in_table.insert(form.name).second) << form.name << " has two rows";
    EXPECT_TRUE(wanted.count(form.name)) << form.name << " is not a current-connection form of the interface";
  }
  for (const std::string& name : wanted) EXPECT_TRUE(in_table.count(name)) << name << " has no row";
}

TEST(CurrentFormsTest, EveryFormIsExported) {
  const std::string command = std::string("nm -D --defined-only ") + KORVANE_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char type = 0;
    char name[400] = {};
    // A line such as "0000000000001a20 T KvPrint" gives type 'T' and name "KvPrint". The skipped
    // address does not count, hence 2 conversions; 399 leaves room for the terminating null. Only
    // 'T', a global symbol in the code section, counts as an exported function.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type == 'T') exported.insert(name);
  }
  // pclose() yields the exit status of nm, so a failed run is reported as such and not as a long
  // list of missing exports.
  ASSERT_EQ(pclose(pipe), 0) << "nm failed";
  for (const char* name : kCurrentConnectionForms) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
}

TEST(CurrentFormsTest, WithoutCurrentConnectionEachFormRefuses) {
  kvtest::UseTemporaryRegistry();
  // Precondition for the whole loop: 0 means that the thread has no current connection.
  ASSERT_EQ(KvCurrentConnection(), 0);
  for (const Form& form : TableForms()) {
    SCOPED_TRACE(form.name);
    // Plants a known text before each form, so that a value-returning form which touches the error
    // record is noticed.
    KvMakeUserError(7, "before the call");
    // Copied into a string, so the comparison after the call does not depend on what happens to
    // the text behind KvError().
    const std::string before = KvError();
    const KvStatus result = form.current();
    if (form.returns_status) {
      EXPECT_TRUE(kvtest::FailsWith(result, STS_KORVANE_NOCURRENTCONNECTION, "No current connection"));
    } else {
      // A form returning a value answers 0 and leaves the thread's error record alone.
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(std::string(KvError()), before);
    }
  }
}

TEST(CurrentFormsTest, WithCurrentConnectionEachFormActsAsItsExplicitForm) {
  kvtest::UseTemporaryRegistry();
  KvConnection number = 0;
  // The connection is allocated but never connected to a database, so the comparison covers how
  // both forms answer on such a context, errors included.
  ASSERT_EQ(KvAllocateConnection(&number), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvSetCurrentConnection(number), STS_KORVANE_SUCCESS) << KvError();
  KvContext* ctx = nullptr;
  // Fetches the context behind the same number, so both forms of a row work on one and the same
  // connection.
  ASSERT_EQ(KvCtxGetContextFromOffset(&ctx, number), STS_KORVANE_SUCCESS) << KvError();
  for (const Form& form : TableForms()) {
    if (form.explicit_form == nullptr) continue;
    SCOPED_TRACE(form.name);
    const KvStatus through_current = form.current();
    // The text must be saved before the explicit form runs, since that call may replace it in the
    // thread.
    const std::string current_text = KvError();
    const KvStatus through_context = form.explicit_form(ctx);
    // Equality is all that is asked; neither call has to succeed. Both results went through the
    // same cast, so values of other types compare alike.
    EXPECT_EQ(through_current, through_context);
    if (form.returns_status) {
      EXPECT_EQ(current_text, std::string(KvError()));
    }
  }
  // The number is given up as current before it is freed, so the thread is not left pointing at a
  // freed connection.
  EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvFreeConnection(number), STS_KORVANE_SUCCESS) << KvError();
}

}  // namespace curforms_test
