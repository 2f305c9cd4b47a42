// The statement context: one block of memory per parse or execution of one SQL
// statement, holding the statement's compile state and, behind it, the arena from which
// every parse-tree node and compile-time record of the statement is allocated.
//
// Nothing allocated in a context is freed on its own: sqlContextFree frees the child
// contexts (compound statements and method arguments are compiled in children), the
// context's own block and every further arena chunk at once. A context serves one
// thread.
//
// Arena: the first chunk is the context's own 8192-byte block, whose free space begins
// after the context record. A further chunk is the smallest multiple of 8192 bytes that
// holds the request plus its 16-byte header; the header keeps only the link to the next
// chunk, so the sizes are those of the 32-bit layout. Pieces are 8-byte aligned and
// zero-filled, and never reused.
#ifndef KVSQL_STATEMENT_CONTEXT_H
#define KVSQL_STATEMENT_CONTEXT_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "kvbase/status.h"
#include "kvobjects/errstate.h"

class KvContext;
class KvStatement;
struct SqlStatementContext;
struct SqlNode;
struct SqlTypeDesc;
struct SqlDeclaration;
struct SqlConditionDecl;
struct SqlHandlerCodes;
struct SqlMethodCall;
struct SqlQueryBlock;
struct SqlQueryWork;
struct SqlDdlDefinition;
struct SqlExpressionState;
struct SqlConditionState;
struct SqlBlockOperands;

// Runs the statement that the grammar actions recognised (see executor.h).
using SqlExecutor = KvStatus (*)(SqlStatementContext* ctx, KvStatement* statement);

constexpr size_t kSqlContextBlockSize = 8192;
constexpr size_t kSqlChunkHeaderSize = 16;
constexpr int kSqlMethodCallSlots = 15;
// SELECTION( ) calls open at once in one statement.
constexpr int kSqlSelectionCallDepth = 7;

// A further arena chunk; its free space begins kSqlChunkHeaderSize bytes in.
struct SqlArenaChunk {
  SqlArenaChunk* next;
};

// Child link: a child context of this one (compound statements, method arguments).
struct SqlChildLink {
  SqlStatementContext* context;
  SqlChildLink* next;
};

// Entry of a compound statement's list of block statements.
struct SqlBlockEntry {
  SqlStatementContext* context;
  SqlBlockEntry* next;
};

// Value item: one element of an argument or value list.
struct SqlValueItem {
  SqlValueItem* next;
  void* item;
};

struct SqlStatementContext {
  // Arena state; the own block is the first chunk (current_chunk null while in it).
  char* arena_next;
  char* arena_end;
  SqlArenaChunk* chunks;         // further chunks in the order made
  SqlArenaChunk* current_chunk;  // the chunk being filled

  // Method-call chain being parsed: one slot per call (set by the call's action) and
  // the arguments closed into it (SqlParser::closeNestedArgument).
  SqlMethodCall* method_calls[kSqlMethodCallSlots];
  SqlValueItem* method_arguments[kSqlMethodCallSlots];

  // Text argument: COMMIT's version name, SIGNAL's message text.
  char* text_argument;

  // Counters of the outermost context (read through any context).
  int32_t register_count;
  int32_t navigation_count;  // also SET MEMORY_QUOTA's quota in megabytes

  // Query state.
  SqlQueryBlock* query;
  SqlQueryBlock* current_query;
  // FROM work state, INTO target, EVENT request and literal work area (query.h), made on
  // first use.
  SqlQueryWork* query_work;

  // SET TRANSACTION options.
  int32_t transaction_read_only;
  int32_t transaction_priority;
  char transaction_version[32];

  // DDL definition and its sub-definition.
  SqlDdlDefinition* ddl_definition;
  void* ddl_sub_definition;

  // Expression node under construction.
  SqlNode* current_node;
  int32_t current_node_in_use;

  // Current name: an upper-case copy and a copy as written.
  char* name_upper;
  char* name_as_written;

  // Executor chosen by the grammar actions, or none.
  SqlExecutor executor;

  // Statement record that receives errors, type and texts (outermost context).
  KvStatement* statement;

  // Scope and statement kind (set by the action that recognises the statement).
  int32_t in_method_body;   // names may denote variables
  int32_t dml_in_block;
  int32_t method_body;
  int32_t kind;
  int32_t return_seen;
  uint16_t block_line;      // line at which a block statement starts

  // Compound statements: block statements, declarations, conditions, handlers, label.
  SqlBlockEntry* block_statements;
  SqlDeclaration* variables;
  SqlConditionDecl* conditions;
  SqlHandlerCodes* handler_codes;
  char* label;
  int32_t label_number;

  // Tree of contexts.
  SqlStatementContext* parent;
  SqlChildLink* children;

  // Statement text as the caller gave it, recorded before an executor runs.
  const char* statement_text;

  // Modes of the call that made the context.
  int32_t parse_only;
  int32_t parameter_names_only;

  // Column descriptions of CREATE TABLE and of a method that RETURNS TABLE.
  SqlTypeDesc* table_columns;

  // Open SELECTION( ) calls, innermost last (outermost context).
  SqlNode* selection_calls[kSqlSelectionCallDepth];
  int32_t selection_call_depth;

  // Expression stack and name path; condition levels, LIKE escape and quantified IN
  // (expressions.h, conditions.h; made on first use).
  SqlExpressionState* expression_state;
  SqlConditionState* condition_state;

  // Plan generation (outermost context): the value registers that statements of a method
  // body assign (made on first use), and the context whose SELECT gives the statement's
  // result, with the link of its result instruction (kept in that context).
  int32_t* register_flags;
  SqlStatementContext* result_context;
  void* result_link;

  // Operands of a statement inside a block (blocks.h; made on first use).
  SqlBlockOperands* block_operands;
};

static_assert(sizeof(SqlStatementContext) % 8 == 0, "the arena begins 8-byte aligned after the record");
static_assert(sizeof(SqlStatementContext) < kSqlContextBlockSize / 2, "the own block keeps room for the arena");

// Allocation behind the arena: replaceable so that tests can count blocks and refuse
// them. Both default to the C library's calloc and free; null restores a default.
using SqlArenaCalloc = void* (*)(size_t count, size_t size);
using SqlArenaFree = void (*)(void* block);
void sqlSetArenaAllocator(SqlArenaCalloc calloc_fn, SqlArenaFree free_fn);

// A new outermost context (parent none): one zero-filled 8192-byte block. Null when
// the block cannot be had.
SqlStatementContext* sqlContextNew();

// size bytes of arena memory, 8-byte aligned and zero-filled. Throws std::bad_alloc
// when no chunk can be had (the parse driver and the statement calls turn it into
// MEMORYFAULT).
void* sqlContextAlloc(SqlStatementContext* ctx, size_t size);

// A zero-filled arena record of type T (plain data only).
template <typename T>
T* sqlNewRecord(SqlStatementContext* ctx) {
  return static_cast<T*>(sqlContextAlloc(ctx, sizeof(T)));
}

// Frees the child contexts (depth first), then the own block and every further chunk.
// A null context is ignored.
void sqlContextFree(SqlStatementContext* ctx);

// A new child context of parent, linked at the end of the parent's children; answers
// the link (in the parent's arena), whose context is the child. Null when the child's
// block cannot be had.
SqlChildLink* sqlContextNewChild(SqlStatementContext* parent);

// The outermost context of the chain of parents.
SqlStatementContext* sqlContextRoot(SqlStatementContext* ctx);

void sqlContextSetStatement(SqlStatementContext* ctx, KvStatement* statement);
// The outermost context's statement record.
KvStatement* sqlContextStatement(SqlStatementContext* ctx);
// The connection that owns the statement record; null without one.
KvContext* sqlContextConnection(SqlStatementContext* ctx);

// Value-register and navigation counters of the outermost context.
int32_t sqlContextRegisterCount(SqlStatementContext* ctx);
int32_t sqlContextNewRegister(SqlStatementContext* ctx);  // the counter before the increment
void sqlContextResetRegisters(SqlStatementContext* ctx);
int32_t sqlContextNavigationCount(SqlStatementContext* ctx);
int32_t sqlContextNextNavigation(SqlStatementContext* ctx);  // the counter before the increment

// Current node: set (in use), read, take (answers it and clears the in-use flag),
// clear (empties both).
void sqlContextSetCurrentNode(SqlStatementContext* ctx, SqlNode* node);
SqlNode* sqlContextCurrentNode(SqlStatementContext* ctx);
SqlNode* sqlContextTakeCurrentNode(SqlStatementContext* ctx);
void sqlContextClearCurrentNode(SqlStatementContext* ctx);

void sqlContextSetDdlDefinition(SqlStatementContext* ctx, SqlDdlDefinition* definition);
SqlDdlDefinition* sqlContextDdlDefinition(SqlStatementContext* ctx);
void sqlContextSetDdlSubDefinition(SqlStatementContext* ctx, void* sub_definition);
void* sqlContextDdlSubDefinition(SqlStatementContext* ctx);

// Current name: stores an upper-case copy and a copy as written, both in the arena.
KvStatus sqlContextSetName(SqlStatementContext* ctx, const char* name);  // SUCCESS
const char* sqlContextName(SqlStatementContext* ctx);
const char* sqlContextNameAsWritten(SqlStatementContext* ctx);

const char* sqlContextTextArgument(SqlStatementContext* ctx);

// Prepares the context for a parse: the query-block state is cleared.
void sqlContextBeginParse(SqlStatementContext* ctx);

// Removes the last entry of the block-statement list and answers its context; null
// when the list is empty.
SqlStatementContext* sqlContextTakeLastBlockStatement(SqlStatementContext* ctx);

// Appends a block-statement entry (in ctx's arena) holding child.
void sqlContextAppendBlockStatement(SqlStatementContext* ctx, SqlStatementContext* child);

// Arena text copies.
char* sqlArenaString(SqlStatementContext* ctx, const char* text);  // null for null
// count bytes of text followed by two zero bytes (8-bit and 16-bit texts both end).
char* sqlArenaBytes(SqlStatementContext* ctx, const char* text, size_t count);
size_t sqlTextLength(const char* text);  // 0 for null
void sqlUpperCaseInPlace(char* text);    // a..z to A..Z; null ignored
bool sqlNamesEqual(const char* a, const char* b);  // ignoring ASCII case; null equals null

// Value item (next, item) in the arena.
SqlValueItem* sqlNewListCell(SqlStatementContext* ctx, SqlValueItem* next, void* item);

#endif  // KVSQL_STATEMENT_CONTEXT_H
