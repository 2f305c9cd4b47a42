// Parsing a statement text on a statement record: the steps that parse, execution and
// the parameter-name lookup of stored methods share.
#ifndef KVSQL_STATEMENT_RUN_H
#define KVSQL_STATEMENT_RUN_H

#include "kvobjects/statement.h"
#include "kvsql/statement_context.h"

// How a context is marked for the parse.
enum class SqlParseMode {
  kExecute,         // actions take their implicit transaction steps; an executor follows
  kParseOnly,       // DDL actions skip their transaction step; no executor runs
  kParameterNames,  // parse-only, and the parse stops after a method's parameter list
};

// A fresh statement context for one parse of a record, freed (registers reset, children
// and arena with it) when the run ends.
class SqlStatementRun {
 public:
  SqlStatementRun(KvStatement* record, SqlParseMode mode);
  ~SqlStatementRun();
  SqlStatementRun(const SqlStatementRun&) = delete;
  SqlStatementRun& operator=(const SqlStatementRun&) = delete;

  // Null when no context could be made.
  SqlStatementContext* context() const { return ctx_; }

  // Releases the record's previous result, sets its type to 2 and clears its texts,
  // then parses text. Parsed (SUCCESS, or the warning UNRESOLVED_METHOD): the record's
  // type becomes that of the statement kind. Otherwise the failure is reported on the
  // record (a syntax error as SYNTAX_ERROR, or INVALID_REQUEST at column 0) and texts 7
  // and 6 hold the line and the column where parsing stopped; the reported code is
  // returned. MEMORYFAULT without a context.
  KvStatus Parse(const char* text);

  // Runs the executor the parse chose (recording the text first); INVALID_REQUEST
  // reported when it chose none; MEMORYFAULT reported when the arena runs dry.
  KvStatus Execute(const char* text);
  // CREATE METHOD whose parse stopped at a call of a method that does not exist yet:
  // the method is stored with its signature only.
  KvStatus ExecuteUnresolvedMethod(const char* text);

 private:
  KvStatement* record_;
  SqlStatementContext* ctx_;
};

// Whether a parse result means the statement was parsed (SUCCESS or UNRESOLVED_METHOD).
bool sqlParsed(KvStatus status);

#endif  // KVSQL_STATEMENT_RUN_H
