// Stored-method headers, method calls and the statements of compound statements,
// compiled against a development server's schema: class Person (integer age, string
// name) with subclass Employee, and stored methods of
// Person: static twice(v INTEGER) RETURNS INTEGER, static pair(a INTEGER, b STRING)
// RETURNS INTEGER, instance greet( ) RETURNS INTEGER, and Employee's own greet( ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvane.h"
#include "kvobjects/statement.h"
#include "kvsql/blocks.h"
#include "kvsql/methods.h"
#include "kvsql/parsedriver.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/statement_kinds.h"
#include "live_api_fixture.h"

// Exercises SQL method definitions, method calls and compound statements at compile time:
// statements are parsed but not run, then judged by status, error text and the context tree the
// parser leaves. SetUp creates the classes and methods the statement texts refer to and keeps some
// of their ids, so resolved calls can be compared with them. Compile does each parse, ends any
// transaction it opened and stores the result in compiled_, whose contexts and records live until
// TearDown. The condition id test needs no server and builds without KVS_PROGRAM_PATH; everything
// after it needs that macro.
TEST(ConditionIds, AreDistinctAcrossThreadsAndRunOnWithinOne) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;  // 800 ids: fewer than one turn of 999
  // The outer vector gets its full size before a thread starts, and thread t appends to ids[t]
  // alone, so no lock is needed. Growing the outer vector while threads run would break that.
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(sqlNextConditionId());
    });
  }
  // The lists may be read only after every join. A thread still joinable when its object is
  // destroyed would also terminate the program.
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> all;
  for (const auto& list : ids) {
    for (int32_t id : list) {
      EXPECT_GE(id, 1);
      EXPECT_LE(id, kSqlMostConditionId);
      all.insert(id);
    }
  }
  // The set drops duplicates, so a size of 4 * 200 = 800 means that no id was handed out twice.
  // This holds wherever the counter began, but only while the total stays within one turn of 999;
  // larger constants would bring legitimate repeats.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // One thread alone gets consecutive ids, 999 followed by 1.
  int32_t previous = sqlNextConditionId();
  // A full turn is 999 ids, so 1000 steps cross the step from 999 to 1 at least once, whatever the
  // first id was.
  for (int i = 0; i < 1000; ++i) {
    const int32_t next = sqlNextConditionId();
    EXPECT_EQ(next, previous == kSqlMostConditionId ? 1 : previous + 1);
    previous = next;
  }
}

#ifdef KVS_PROGRAM_PATH

namespace {

// The outcome of one parse. The two pointers are plain, so copies share them; the copy kept in
// compiled_ is the one through which TearDown frees them.
struct Compiled {
  KvStatus status = STS_KORVANE_SUCCESS;
  std::string error;
  SqlStatementContext* ctx = nullptr;
  KvStatement* record = nullptr;

  // The nth statement of the outermost block (0 first).
  SqlStatementContext* statement(int n) const {
    // Running off the end gives null, so callers can assert on the result. Declarations take no
    // place in this list: in a body with four DECLAREs followed by two ADDs and a RETURN,
    // statement(0) is the first ADD and statement(2) the RETURN.
    SqlBlockEntry* entry = ctx->block_statements;
    while (n-- > 0 && entry != nullptr) entry = entry->next;
    return entry != nullptr ? entry->context : nullptr;
  }
  SqlDdlMethod* method() const { return sqlDdlAs<SqlDdlMethod>(ctx->ddl_definition, kSqlDdlMethod); }
};

// Signature bytes: count, the return entry and its mode, then each parameter and its mode.
std::vector<uint8_t> Signature(std::initializer_list<uint8_t> bytes) { return bytes; }

class MethodsTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before ctx_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      person_ = NewNamed("KvClass", "Person");
      employee_ = NewNamed("KvClass", "Employee");
      // This link is what makes Employee inherit twice, so that redefining it there is checked
      // against Person's signature, and what puts Employee's greet among the targets of a call on
      // a Person.
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, employee_, "KvSuperclasses", person_, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
      // The error cases rely on this attribute: a local variable named age is refused in an
      // instance method of Person.
      AddAttribute(person_, "age", NewType(KV_INTEGER));
      AddAttribute(person_, "name", NewType(KV_STRING));
      twice_ = AddMethod(person_, "twice", 1, Signature({1, 1, 46, 0, 1, 46, 1}));
      AddMethod(person_, "pair", 1, Signature({2, 1, 46, 0, 1, 46, 1, 1, 14, 1, 1}));
      greet_ = AddMethod(person_, "greet", 0, Signature({0, 1, 46, 0}));
      // Same name and signature as Person's greet, on the subclass, so a call through a Person
      // variable has two possible targets.
      employee_greet_ = AddMethod(employee_, "greet", 0, Signature({0, 1, 46, 0}));
    }));
  }
  void TearDown() override {
    for (Compiled& c : compiled_) {
      // The context was given this record in Compile, so it is freed first, and both go before the
      // base fixture is torn down.
      sqlContextFree(c.ctx);
      c.record->Free();
    }
    LiveApiTest::TearDown();
  }

  // Creates a method and attaches it to its owner through KvMethodOf. It changes the schema, so it
  // is called inside the transaction that SetUp opens. Failures are recorded without stopping, and
  // the id is returned regardless.
  KvOid AddMethod(KvOid owner, const char* name, int32_t is_static, const std::vector<uint8_t>& signature) {
    const KvOid method = NewNamed("KvMethod", name);
    // Signatures contain zero bytes, so the length is passed along with the data. The cast is
    // there because the call takes a pointer to mutable data.
    EXPECT_EQ(KvCtxSetValue(ctx_, method, "KvSignature", KV_BYTES, const_cast<uint8_t*>(signature.data()), 1,
                            static_cast<KvSize>(signature.size())),
              STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, method, "KvStatic", KV_BOOLEAN, &is_static, 0), STS_KORVANE_SUCCESS) << KvError();
    char source[] = "-- stored by the test";
    EXPECT_EQ(KvCtxSetValue(ctx_, method, "KvSource", KV_TEXT, source, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, method, "KvMethodOf", owner, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    return method;
  }

  // The statement compiled (not run); whatever transaction it opened is ended.
  const Compiled& Compile(const std::string& text) {
    Compiled c;
    // Each compile gets its own record and context, so earlier results can still be inspected
    // after later ones.
    c.record = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
    c.ctx = sqlContextNew();
    sqlContextSetStatement(c.ctx, c.record);
    int column = 0;
    int line = 0;
    int end = 0;
    c.status = sqlParseStatement(c.ctx, text.c_str(), &column, &line, &end);
    // Eight hex digits, a space and the terminator take 10 bytes, which fits.
    char code[16];
    snprintf(code, sizeof code, "%08X ", static_cast<unsigned>(c.status));
    // The error text is fetched here, before the connection calls below have a chance to replace
    // it.
    c.error = KV_STS_SUCCESS(c.status) ? std::string() : code + std::string(KvError());
    // Starting from INITED means that no abort is attempted if the state cannot be read.
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    // Any state other than these four is treated as an open transaction and aborted, so one
    // statement's transaction does not carry over into the next compile.
    if (state != INITED && state != CONNECTED && state != VERSIONMODE && state != STREAMVERSIONMODE) {
      KvCtxAbortTransaction(ctx_);
    }
    KvCtxSetConnectionOption(ctx_, 2, 0);
    compiled_.push_back(c);
    return compiled_.back();
  }

  // A failure is recorded but does not end the test, and the result is returned either way, so
  // callers still assert on pointers before following them.
  const Compiled& ExpectCompiles(const std::string& text) {
    const Compiled& c = Compile(text);
    EXPECT_TRUE(KV_STS_SUCCESS(c.status)) << text << ": " << c.error;
    return c;
  }

  // A deque, because push_back leaves references to existing elements valid. Tests hold the
  // reference from one Compile while calling it again; a vector could reallocate and leave that
  // reference dangling.
  std::deque<Compiled> compiled_;
  KvOid person_ = 0;
  KvOid employee_ = 0;
  KvOid twice_ = 0;
  KvOid greet_ = 0;
  KvOid employee_greet_ = 0;
};

// Wraps a header and body into one statement: "METHOD m() RETURNS INTEGER FOR Person" with "RETURN
// 1;" becomes "CREATE METHOD m() RETURNS INTEGER FOR Person BEGIN RETURN 1; END". The body brings
// its own semicolons.
std::string Method(const std::string& header, const std::string& body) {
  return "CREATE " + header + " BEGIN " + body + " END";
}

TEST_F(MethodsTest, CompileErrorsCarryTheirCodesAndTexts) {
  // The two names sit on either side of the length limit: 127 characters compile below, 128 are
  // refused.
  const std::string name127(127, 'c');
  const std::string name128(128, 'c');
  std::string seventeen = "DECLARE EXIT HANDLER FOR ";
  std::string conditions;
  // Declares k0 to k16 and lists all of them in one handler. Since every name is declared, the
  // refusal comes from their number and not from an undefined condition.
  for (int i = 0; i < 17; ++i) {
    conditions += "DECLARE k" + std::to_string(i) + " CONDITION; ";
    seventeen += (i > 0 ? ", k" : "k") + std::to_string(i);
  }
  seventeen += " RETURN 1;";
  const std::string statics = "STATIC METHOD m() RETURNS INTEGER FOR Person";
  // Each row pairs a statement with the code and a piece of the text it must be refused with. Many
  // rows depend on the schema from SetUp, so a changed signature there changes what they test.
  const struct {
    std::string text;
    KvStatus status;
    std::string message;
  } cases[] = {
      {Method("METHOD m(OUT x INTEGER) RETURNS INTEGER FOR Person", "RETURN 1;"), STS_KORVANE_STMT_TOO_COMPLEX,
       "OUT or INOUT parameter is not currently supported, but will be supported in the future release"},
      {Method(statics, "DECLARE i INTEGER;"), STS_KORVANE_RETURNEXPECTED,
       "KORVANE SQL method is expected to return a value"},
      {Method("STATIC METHOD m() RETURNS TABLE(a INTEGER) FOR Person", "DECLARE i INTEGER;"),
       STS_KORVANE_RETURNEXPECTED, "KORVANE SQL method is expected to return a value"},
      {Method("STATIC METHOD twice(v STRING) RETURNS INTEGER FOR Employee", "RETURN 1;"),
       STS_KORVANE_INVALID_SIGNATURE,
       "KORVANE SQL method twice has non-comformant signature or return type with existing methods"},
      {Method("STATIC METHOD twice(v INTEGER, w INTEGER) RETURNS INTEGER FOR Employee", "RETURN 1;"),
       STS_KORVANE_TOO_MANY_ARGUMENTS, "KORVANE SQL too many arguments for twice"},
      {"CALL Person::twice(1, 2)", STS_KORVANE_TOO_MANY_ARGUMENTS, "KORVANE SQL too many arguments for twice"},
      {"CALL Person::twice()", STS_KORVANE_TOO_FEW_ARGUMENTS, "KORVANE SQL too few arguments for twice"},
      {"CALL Person::pair(1, 2)", STS_KORVANE_INVALID_PARAMETER,
       "KORVANE SQL method pair has invalid parameter at position 2"},
      {"CALL Person::nothing()", STS_KORVANE_NOSUCHMETHOD, "Method \"nothing\" is not found"},
      {"CALL Person::greet()", STS_KORVANE_NOSUCHMETHOD, "Method \"greet\" is not found"},  // not static
      {"SELECT x.greet() FROM Person x", STS_KORVANE_STMT_TOO_COMPLEX,
       "Method cannot be used in SELECT clause in this release of Korvane."},
      {Method(statics, "RETURN 'abc';"), STS_KORVANE_INVALID_RETURN_TYPE, "KORVANE SQL return type does not match"},
      {Method(statics, "RETURN SELF.greet();"), STS_KORVANE_SYNTAX_ERROR, ""},
      {Method("METHOD m() RETURNS INTEGER FOR Person", "DECLARE age INTEGER; RETURN 1;"), STS_KORVANE_INVALID_VAR,
       "KORVANE SQL name of attribute or relationship in the class cannot be used as variable name: age"},
      {"BEGIN DECLARE s SELECTION(Nobody); END", STS_KORVANE_NOSUCHCLASS, "Class \"Nobody\" is undefined"},
      {"BEGIN SET zz = 1; END", STS_KORVANE_UNDEFINED_VAR, "KORVANE SQL undefined variable: zz"},
      {"BEGIN DECLARE i INTEGER; SET i = 'x'; END", STS_KORVANE_INCOMPTYPE,
       "Type of assignment source is incompatible with assignment target"},
      {"BEGIN DECLARE i INTEGER; SET i[1] = 2; END", STS_KORVANE_LIST_EXPECTED, "KORVANE SQL list type is expected"},
      {"BEGIN DECLARE i INTEGER; ADD(i, 1); END", STS_KORVANE_INCOMPTYPE,
       "Type of the first parameter for ADD is incompatible with list"},
      {"BEGIN DECLARE x, x INTEGER; END", STS_KORVANE_MULTI_DECLARATION, "KORVANE SQL multiple declaration for: x"},
      {"BEGIN DECLARE a CONDITION; DECLARE a CONDITION; END", STS_KORVANE_MULTI_DECLARATION,
       "KORVANE SQL multiple declaration for: a"},
      {"BEGIN DECLARE " + name128 + " CONDITION; END", STS_KORVANE_NAME_TOO_LONG,
       "KORVANE SQL identifier " + name128 + " for Condition is too long"},
      {"BEGIN DECLARE z INTEGER; DECLARE EXIT HANDLER FOR DIVISION_BY_ZERO SET z = 1; "
       "DECLARE CONTINUE HANDLER FOR DIVISION_BY_ZERO SET z = 2; END",
       STS_KORVANE_DUPLICATE_EXCEPTION, "KORVANE SQL duplicate exception code in a compound statement"},
      {"BEGIN DECLARE EXIT HANDLER FOR nope SET z = 1; END", STS_KORVANE_UNDEFINED_EXCEPTION,
       "KORVANE SQL undefined user exception: nope"},
      {"BEGIN SIGNAL nope; END", STS_KORVANE_UNDEFINED_EXCEPTION, "KORVANE SQL undefined user exception: nope"},
      {Method(statics, conditions + seventeen), STS_KORVANE_STMT_TOO_COMPLEX, "too many conditions in one handler"},
      {"BEGIN l1: LOOP l1: LOOP LEAVE l1; END LOOP; END LOOP; END", STS_KORVANE_DUPLICATE_LABEL,
       "KORVANE SQL duplicate label: l1"},
      {"BEGIN l1: LOOP LEAVE l1; END LOOP l2; END", STS_KORVANE_INVALID_ENDLABEL,
       "KORVANE SQL end label: l2 is not same as the begin label"},
      {"BEGIN l1: LOOP LEAVE l9; END LOOP; END", STS_KORVANE_INVALID_LABEL, "KORVANE SQL invalid label: l9"},
  };
  // Nothing is run, so no row stores a method, and the name m can be used again and again without
  // meeting an earlier definition.
  for (const auto& c : cases) {
    const Compiled& compiled = Compile(c.text);
    EXPECT_TRUE(sqlSameCode(compiled.status, c.status)) << c.text << ": " << compiled.error;
    // A substring search, because Compile puts the status in hex before the text and the message
    // may be only part of what follows.
    EXPECT_NE(compiled.error.find(c.message), std::string::npos) << c.text << ": " << compiled.error;
  }
  // What the same rules accept.
  ExpectCompiles(Method("STATIC METHOD m() RETURNS NULL FOR Person", "DECLARE i INTEGER;"));
  // Redefining an inherited method is accepted when the signature agrees; the refused rows change
  // the parameter's type or add a second one.
  ExpectCompiles(Method("STATIC METHOD twice(v INTEGER) RETURNS INTEGER FOR Employee", "RETURN v;"));
  ExpectCompiles("BEGIN DECLARE " + name127 + " CONDITION; END");
  // A variable of any type holds NULL.
  ExpectCompiles("BEGIN DECLARE s STRING; SET s = NULL; END");
  ExpectCompiles("BEGIN DECLARE i INTEGER; SET i = NULL; END");
  // A label is taken only while its loop is open. Here the second l1 starts after the first loop
  // has ended, whereas the refused case nests one inside the other. The end label may be left out.
  ExpectCompiles("BEGIN l1: LOOP LEAVE l1; END LOOP l1; l1: LOOP LEAVE l1; END LOOP; END");
}

TEST_F(MethodsTest, AHeaderRecordsItsMethodParametersAndDependencies) {
  const Compiled& c =
      ExpectCompiles(Method("STATIC METHOD twice(v INTEGER) RETURNS INTEGER FOR Person", "RETURN v * 2;"));
  const SqlDdlMethod* method = c.method();
  ASSERT_NE(method, nullptr);
  EXPECT_STREQ(method->name, "twice");
  EXPECT_EQ(method->class_id, person_);
  EXPECT_EQ(method->return_type, KV_INTEGER);
  EXPECT_TRUE(method->is_static);
  EXPECT_TRUE(method->has_return);
  EXPECT_EQ(c.ctx->kind, kSqlKindCreate);
  ASSERT_NE(c.ctx->variables, nullptr);
  EXPECT_STREQ(c.ctx->variables->name, "v");
  EXPECT_EQ(c.ctx->variables->parameter, 1);
  EXPECT_EQ(c.ctx->variables->mode, 1);
  // The parameter is the whole list: a static method gets no SELF entry, unlike the instance
  // method further down.
  EXPECT_EQ(c.ctx->variables->next, nullptr);
  const SqlStatementContext* ret = c.statement(0);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->kind, kSqlKindReturn);
  EXPECT_NE(sqlContextReturnExpression(const_cast<SqlStatementContext*>(ret)), nullptr);
  // The FOR class is a dependency.
  EXPECT_NE(std::find(method->depends, method->depends + method->depend_count, person_),
            method->depends + method->depend_count);

  // An instance method gets SELF; a call of an absent method leaves a signature only.
  const Compiled& instance = Compile(Method("METHOD m() RETURNS INTEGER FOR Person", "RETURN Person::absent(1);"));
  // This goes through Compile because the expected status is not plain success, yet the definition
  // is still there to be inspected.
  EXPECT_TRUE(sqlSameCode(instance.status, STS_KORVANE_UNRESOLVED_METHOD)) << instance.error;
  ASSERT_NE(instance.method(), nullptr);
  EXPECT_TRUE(instance.method()->signature_only);
  ASSERT_NE(instance.ctx->variables, nullptr);
  EXPECT_TRUE(sqlNameIsSelf(instance.ctx->variables));
  EXPECT_EQ(instance.ctx->variables->class_id, person_);
}

TEST_F(MethodsTest, CallsResolveBuiltinsStaticMethodsAndDispatchTables) {
  const Compiled& call = ExpectCompiles("CALL Person::twice(21)");
  EXPECT_EQ(call.ctx->kind, kSqlKindCall);
  const SqlNode* node = sqlContextCurrentNode(call.ctx);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->kind, kSqlNodeMethodCall);
  EXPECT_EQ(node->call.call->receiver_kind, kSqlReceiverClass);
  EXPECT_EQ(node->call.call->method, twice_);
  EXPECT_EQ(node->call.result.code(), KV_INTEGER);

  // An instance call on a Person is dispatched: Employee has its own greet.
  const Compiled& lookup = ExpectCompiles("CALL LOOKUP(Person, '0x1234').greet()");
  const SqlMethodCall* by_id = sqlContextCurrentNode(lookup.ctx)->call.call;
  EXPECT_EQ(by_id->receiver_kind, kSqlReceiverObject);
  // The quoted hexadecimal text has already become a number at compile time.
  EXPECT_EQ(by_id->receiver_object, 0x1234u);
  EXPECT_EQ(by_id->method, greet_);  // an object given by id: no table

  const Compiled& body = ExpectCompiles(
      Method("STATIC METHOD m() RETURNS INTEGER FOR Person",
             "DECLARE s SELECTION(Person); DECLARE p Person; DECLARE l LIST(INTEGER); DECLARE l2 LIST(INTEGER); "
             "ADD(l, 1); ADD(l, l2); RETURN s.count() + p.greet();"));
  // The second argument decides the kind: the integer 1 adds one element, while the list l2 adds
  // all of its elements.
  EXPECT_EQ(body.statement(0)->kind, kSqlKindListAdd);
  EXPECT_EQ(body.statement(1)->kind, kSqlKindListAddAll);
  const SqlNode* sum = sqlContextReturnExpression(body.statement(2));
  ASSERT_NE(sum, nullptr);
  ASSERT_EQ(sum->kind, kSqlNodeOperator);
  const SqlMethodCall* count = sum->op.left->call.call;
  // A built-in method is recorded by a fixed constant in the field that otherwise holds a stored
  // method's id.
  EXPECT_EQ(count->method, kSqlMethodCount);
  EXPECT_EQ(count->receiver_kind, kSqlReceiverObject);
  const SqlMethodCall* greet = sum->op.right->call.call;
  // The variable p is declared as Person but may hold an Employee, so the table pairs each class
  // with its own greet, superclass first. The count is asserted because both entries are read
  // next.
  ASSERT_EQ(greet->dispatch_count, 2);
  EXPECT_EQ(greet->dispatch[0].class_id, person_);
  EXPECT_EQ(greet->dispatch[0].method, greet_);
  EXPECT_EQ(greet->dispatch[1].class_id, employee_);
  EXPECT_EQ(greet->dispatch[1].method, employee_greet_);
  const SqlDdlMethod* method = body.method();
  // The method depends on the subclass's greet as well, though the body names only Person.
  EXPECT_NE(std::find(method->depends, method->depends + method->depend_count, employee_greet_),
            method->depends + method->depend_count);
}

TEST_F(MethodsTest, BlockStatementsTakeTheirKindsLabelsAndHandlers) {
  const Compiled& c = ExpectCompiles(
      "BEGIN DECLARE i INTEGER DEFAULT 0; DECLARE done CONDITION FOR 7; "
      "DECLARE CONTINUE HANDLER FOR done, DIVISION_BY_ZERO SET i = 1; "
      "outer: WHILE i < 3 DO SET i = i + 1; IF i = 2 THEN ITERATE outer; END IF; END WHILE outer; "
      "KV_PRINT_LOG i; SIGNAL done SET MESSAGE_TEXT = 'stop'; RESIGNAL; END");
  EXPECT_EQ(c.ctx->kind, kSqlKindBlockStatement);
  ASSERT_NE(c.ctx->conditions, nullptr);
  EXPECT_EQ(c.ctx->conditions->code, 7);
  // The id is generated and separate from the 7 given in the declaration.
  EXPECT_GE(c.ctx->conditions->id, 1);
  const SqlHandlerCodes* handler = c.ctx->handler_codes;
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->kind, 1);
  ASSERT_EQ(handler->count, 2);
  // A user condition is listed by its generated id, not by its code 7, while a built-in one such
  // as DIVISION_BY_ZERO is listed by its status code.
  EXPECT_EQ(handler->codes[0], c.ctx->conditions->id);
  EXPECT_TRUE(sqlSameCode(static_cast<KvStatus>(handler->codes[1]), STS_KVS_SQLDIVBYZERO));
  ASSERT_NE(handler->body, nullptr);
  EXPECT_EQ(handler->body->kind, kSqlKindAssignment);

  // The three declarations before the loop are not counted, so the WHILE is statement 0 and the
  // RESIGNAL statement 3.
  const int kinds[] = {kSqlKindWhile, kSqlKindPrint, kSqlKindSignal, kSqlKindResignal};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.statement(i)->kind, kinds[i]) << i;
  SqlStatementContext* loop = c.statement(0);
  EXPECT_STREQ(sqlContextLabel(loop), "outer");
  EXPECT_EQ(loop->label_number, 1);
  // The IF inside the loop holds ITERATE, whose target is the loop.
  SqlStatementContext* branch = loop->block_statements->next->context;
  ASSERT_EQ(branch->kind, kSqlKindIf);
  SqlStatementContext* iterate = branch->block_statements->context;
  EXPECT_EQ(iterate->kind, kSqlKindIterate);
  // ITERATE sits directly in the IF, but its label resolves outward to the very context of the
  // WHILE, hence the pointer comparison.
  EXPECT_EQ(sqlContextLoopContext(iterate), loop);
  EXPECT_STREQ(c.statement(2)->block_operands->signal_message, "stop");
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
