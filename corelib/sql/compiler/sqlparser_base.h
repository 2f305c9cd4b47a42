// What the SQL parser adds to the parser antlr generates from sql.g (class SqlParser,
// derived from this class): the parse status with the position where a failure was
// captured, the statement context that actions work on, and the stack of enclosing
// contexts for statements and arguments compiled in child contexts.
//
// Action protocol of the grammar (every production of sql.g follows it):
//   << if (act()) sqlAction(ctx(), ...); >>         an action whose result is not examined
//   << if (act()) take(sqlAction(ctx(), ...)); >>   a (status) action
//   << if (!guessing) sqlAction(ctx(), ...); >>     the few actions that run whatever
//                                                   the status (selection expressions,
//                                                   sqlBeginWhere, sqlContextSetName)
// Actions run only while the parser is not trying a production ahead and the status is
// SUCCESS. A failing status ends the parse: the remaining tokens are skipped and the
// driver reports the status with the position where it was taken.
//
// The runtime's printing, syntax messages and exit are replaced: a syntax error is only
// the signal that the start rule returns; a panic throws SqlParsePanic to the driver.
#ifndef KVSQL_SQLPARSER_BASE_H
#define KVSQL_SQLPARSER_BASE_H

// The lexer's header brings the token numbers, which the runtime headers need first.
#include "sqllexer.h"
#include "AParser.h"
#include "kvsql/statement_context.h"

class SqlParserBase : public ANTLRParser {
 public:
  // Enclosing contexts saved at most.
  static constexpr int kNestingDepth = 32;

  SqlParserBase(ANTLRTokenBuffer* input, int k, int use_inf_look, int demand_look, int bsetsize)
      : ANTLRParser(input, k, use_inf_look, demand_look, bsetsize) {}

  void panic(const char* message) override;
  void syn(_ANTLRTokenPtr token, ANTLRChar* group, SetWordType* set, ANTLRTokenType expected, int k) override;
  int printMessageV(FILE* file, const char* format, va_list arguments) override;

  // The lexer whose current token gives the positions; set by the driver.
  void setLexer(SqlLexer* lexer) { lexer_ = lexer; }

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
  SqlLexer* lexer() const { return lexer_; }

 private:
  SqlStatementContext* PopContext();

  SqlLexer* lexer_ = nullptr;
  KvStatus status_ = STS_KORVANE_SUCCESS;
  KvStatus captured_status_ = 0;
  int captured_line_ = 0;
  int captured_column_ = 0;
  SqlStatementContext* context_ = nullptr;
  SqlStatementContext* stack_[kNestingDepth] = {};
  int depth_ = 0;
};

#endif  // KVSQL_SQLPARSER_BASE_H
