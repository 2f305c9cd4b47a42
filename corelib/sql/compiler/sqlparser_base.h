// What the SQL parser adds to the parser antlr generates from sql.g (class SqlParser,
// derived from this class): the parse status with the position where a failure was
// captured, the statement context that actions work on, the stack of enclosing
// contexts for statements and arguments compiled in child contexts, and the action
// protocol.
//
// Action protocol: every semantic action of sql.g is one line, ACT(builder, args...),
// which runs the builder of that row of sqlactions.def as the row says:
//   - never while the parser is trying a production ahead (guessing);
//   - rows marked OK only while the parse status is SUCCESS, rows marked FREE whatever
//     the status;
//   - for rows marked STATUS the builder's result becomes the parse status: a failure
//     is captured with the position of the current token, the remaining tokens are
//     skipped and the parse ends with it. A FREE row never replaces an earlier failure.
// ACT_AHEAD(builder) runs the builder even while guessing and whatever the status (the
// path reset at the head of a list operand and of a member of a parenthesised term).
// The nesting operations NEST_OPEN, NEST_CLOSE_BLOCK and NEST_CLOSE_ARGUMENT follow the
// protocol of OK rows.
//
// The runtime's printing, syntax messages and exit are replaced: a syntax error is only
// the signal that the start rule returns; a panic throws SqlParsePanic to the driver.
#ifndef KVSQL_SQLPARSER_BASE_H
#define KVSQL_SQLPARSER_BASE_H

// The lexer's header brings the token numbers, which the runtime headers need first.
#include "sqllexer.h"
#include "kvpccts/parserbase.h"
#include "AParser.h"
#include "ATokPtr.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/statement_context.h"
#include "sqlaction_trace.h"

// What the protocol reads of a row of sqlactions.def.
struct SqlActionInfo {
  const char* name;
  bool free;    // runs whatever the parse status
  bool status;  // the result becomes the parse status
};

#define SQL_RUN_OK false
#define SQL_RUN_FREE true
#define SQL_RESULT_STATUS true
#define SQL_RESULT_PLAIN false
#define SQL_ACTION(name, run, result, state, params)                                     \
  inline constexpr SqlActionInfo kSqlAction_##name{#name, SQL_RUN_##run, SQL_RESULT_##result}; \
  inline constexpr KvStatus(*kSqlBuilder_##name) SQL_CTX_PARAMS params = &name;
#define SQL_CHOOSER(name, run, kind, executor)                                  \
  inline constexpr SqlActionInfo kSqlAction_##name{#name, SQL_RUN_##run, false}; \
  inline constexpr KvStatus (*kSqlBuilder_##name)(SqlStatementContext*) = &name;
#define SQL_STEP(name, state, params)
#define SQL_EXECUTOR(name, state)
#include "kvsql/sqlactions.def"
#undef SQL_ACTION
#undef SQL_CHOOSER
#undef SQL_STEP
#undef SQL_EXECUTOR

#define ACT(name, ...) perform(false, kSqlAction_##name, kSqlBuilder_##name __VA_OPT__(, ) __VA_ARGS__)
#define ACT_AHEAD(name, ...) perform(true, kSqlAction_##name, kSqlBuilder_##name __VA_OPT__(, ) __VA_ARGS__)
#define NEST_OPEN() nestOpen()
#define NEST_CLOSE_BLOCK() nestCloseBlock()
#define NEST_CLOSE_ARGUMENT() nestCloseArgument()

// What a path's productions tell its resolving action: the kind of its last step,
// whether a step called a method with arguments, the arguments of a called first name
// and whether a '::' step occurs.
struct SqlPathShape {
  enum Last : int32_t { kName = 0, kCall = 1, kEntryPoint = 2, kSubscript = 3 };
  int32_t last;
  int32_t steps;          // steps after the first name
  int32_t method_called;  // a step called a method with arguments
  int32_t head_call;      // the first name was called with arguments
  int32_t head_arguments;
  int32_t static_step;    // a '::' step
};

class SqlParserBase : public kvpccts::ParserBase {
 public:
  // Enclosing contexts saved at most.
  static constexpr int kNestingDepth = 32;

  SqlParserBase(ANTLRTokenBuffer* input, int k, int use_inf_look, int demand_look, int bsetsize)
      : kvpccts::ParserBase(input, k, use_inf_look, demand_look, bsetsize) {}

  void panic(const char* message) override;
  void syn(_ANTLRTokenPtr token, ANTLRChar* group, SetWordType* set, ANTLRTokenType expected, int k) override;

  // The lexer whose current token gives the positions; set by the driver.
  void setLexer(kvsql::grammar::SqlLexer* lexer) { lexer_ = lexer; }

  // Operations the productions call (besides the actions of the semantic parts).
  virtual void setContext(SqlStatementContext* ctx) { context_ = ctx; }
  // SUCCESS does nothing. Any other status is captured (the first one stays) with the
  // line and column of the lexer's current token, and every token up to the end of the
  // input is consumed, so that the parse ends.
  virtual void reportStatus(KvStatus status);
  // Saves the current context and makes a new child of it current; answers the child
  // link. With kNestingDepth contexts saved already: STMT_TOO_COMPLEX reported on the
  // statement and taken as the parse status, and null (nothing changes).
  virtual SqlChildLink* openNestedContext();
  // Returns to the enclosing context and appends the closed child to its block
  // statements. Nothing without an open child.
  virtual void closeNestedBlock();
  // Returns to the enclosing context and appends the closed child to the argument list
  // of its first empty method-call slot. With all 15 slots in use: STMT_TOO_COMPLEX
  // "too many chained methods" reported on the statement and returned. SUCCESS without
  // an open child.
  virtual KvStatus closeNestedArgument();

  // The record of actions, null for none; not owned.
  void setTrace(SqlActionTrace* trace) { trace_ = trace; }

  SqlStatementContext* ctx() const { return context_; }
  KvStatus status() const { return status_; }
  KvStatus capturedStatus() const { return captured_status_; }
  int capturedLine() const { return captured_line_; }
  int capturedColumn() const { return captured_column_; }
  int nestingDepth() const { return depth_; }

 protected:
  bool act() const { return !guessing && status_ == STS_KORVANE_SUCCESS; }
  void take(KvStatus status) {
    status_ = status;
    reportStatus(status);
  }
  kvsql::grammar::SqlLexer* lexer() const { return lexer_; }

  // Runs one action by the protocol above (ahead: even while guessing, whatever the
  // status). Answers the builder's result; SUCCESS when it did not run.
  template <typename... P, typename... A>
  KvStatus perform(bool ahead, const SqlActionInfo& row, KvStatus (*builder)(SqlStatementContext*, P...),
                   const A&... args) {
    if (!ahead && (guessing || (!row.free && status_ != STS_KORVANE_SUCCESS))) return STS_KORVANE_SUCCESS;
    KvStatus result;
    if (trace_ != nullptr) {
      trace_->Note(row.name, args...);
      result = trace_->RunsBuilders() ? builder(context_, args...) : trace_->Outcome(row.name);
    } else {
      result = builder(context_, args...);
    }
    if (row.status && status_ == STS_KORVANE_SUCCESS) take(result);
    return result;
  }

  void nestOpen();
  void nestCloseBlock();
  void nestCloseArgument();

  // Whether the statement is only parsed (no implicit transaction for schema changes).
  bool parseOnly() const;
  // The text of a label's token; null when the label matched nothing (its part of the
  // rule was left out, or the parser is guessing).
  static const char* labelText(const ANTLRTokenPtr& token);
  // The size written in a data type: digits optionally followed by the unit K (times
  // 1024) or M (times 1048576), given as the name token after the digits. Another unit
  // is a syntax error, a size beyond 32 bits CONSTANT_TOO_LONG; either becomes the
  // parse status. 0 while guessing or after a failure.
  int32_t sizeValue(const ANTLRTokenPtr& digits, const ANTLRTokenPtr& unit);
  // Chooses the action that resolves a path by its shape.
  void resolvePath(const SqlPathShape& shape);

 private:
  SqlStatementContext* PopContext();

  kvsql::grammar::SqlLexer* lexer_ = nullptr;
  KvStatus status_ = STS_KORVANE_SUCCESS;
  KvStatus captured_status_ = 0;
  int captured_line_ = 0;
  int captured_column_ = 0;
  SqlStatementContext* context_ = nullptr;
  SqlActionTrace* trace_ = nullptr;
  SqlStatementContext* stack_[kNestingDepth] = {};
  int depth_ = 0;
};

#endif  // KVSQL_SQLPARSER_BASE_H
