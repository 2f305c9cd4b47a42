// Statement contexts: their arena, their tree of children and the accessors that the
// grammar actions and plan generation use.
#include "kvsql/statement_context.h"

#include <cstdlib>
#include <cstring>

#include "kvbase/aoc.h"
#include "kvobjects/statement.h"

namespace {

// Keeps statement contexts as a tree in which each context has its own arena, fed by a replaceable
// calloc and free pair. Strings, links and list cells come from that arena and are not freed
// singly; sqlContextFree releases a context with its descendants and chunks. The children list
// owns the child contexts, while block statement lists merely refer to them. Register and
// navigation counters and the statement are read from the outermost context; current node, names
// and definitions belong to the context given. Lists and strings rely on zero-filled memory, so a
// replacement allocator must clear its blocks.
SqlArenaCalloc g_calloc = &calloc;
SqlArenaFree g_free = &free;

constexpr size_t kAlign = 8;

// Rounds up to a multiple of kAlign, which the mask needs to be a power of two: 13 becomes 20,
// then 16, while 16 stays 16.
size_t AlignUp(size_t value) { return (value + kAlign - 1) & ~(kAlign - 1); }

char* AlignUp(char* pointer) {
  return reinterpret_cast<char*>(AlignUp(reinterpret_cast<uintptr_t>(pointer)));
}

}  // namespace

// Blocks are released through the pair set at that moment, not the one that made them, so change
// it only while no context is alive.
void sqlSetArenaAllocator(SqlArenaCalloc calloc_fn, SqlArenaFree free_fn) {
  g_calloc = calloc_fn != nullptr ? calloc_fn : &calloc;
  g_free = free_fn != nullptr ? free_fn : &free;
}

SqlStatementContext* sqlContextNew() {
  // The record and its first arena share this block, which is not in the chunk list and is freed
  // as ctx itself.
  void* block = g_calloc(1, kSqlContextBlockSize);
  if (block == nullptr) return nullptr;
  auto* ctx = static_cast<SqlStatementContext*>(block);
  ctx->arena_next = static_cast<char*>(block) + sizeof(SqlStatementContext);
  ctx->arena_end = static_cast<char*>(block) + kSqlContextBlockSize;
  return ctx;
}

void* sqlContextAlloc(SqlStatementContext* ctx, size_t size) {
  char* next = AlignUp(ctx->arena_next);
  // Aligning can push next past the end; the subtraction would then wrap to a huge room.
  const size_t room = next <= ctx->arena_end ? static_cast<size_t>(ctx->arena_end - next) : 0;
  // Keeps the header addition and the rounding below from wrapping for sizes near SIZE_MAX.
  if (size > SIZE_MAX - kSqlChunkHeaderSize - kSqlContextBlockSize) throw std::bad_alloc();
  if (room < size + kSqlChunkHeaderSize) {
    const size_t wanted = size + kSqlChunkHeaderSize;
    // Rounds up to whole blocks. With the 16-byte header and blocks of 8192, a request for 8176
    // takes one block and one for 8177 takes two.
    const size_t chunk_size = (wanted + kSqlContextBlockSize - 1) / kSqlContextBlockSize * kSqlContextBlockSize;
    auto* chunk = static_cast<SqlArenaChunk*>(g_calloc(1, chunk_size));
    if (chunk == nullptr) throw std::bad_alloc();
    if (ctx->current_chunk != nullptr) {
      ctx->current_chunk->next = chunk;
    } else {
      ctx->chunks = chunk;
    }
    ctx->current_chunk = chunk;
    next = reinterpret_cast<char*>(chunk) + kSqlChunkHeaderSize;
    ctx->arena_end = reinterpret_cast<char*>(chunk) + chunk_size;
  }
  ctx->arena_next = next + size;
  return next;
}

// Meant for the outermost context: a child freed by itself would stay in its parent's children and
// be freed again with the parent.
void sqlContextFree(SqlStatementContext* ctx) {
  if (ctx == nullptr) return;
  for (SqlChildLink* link = ctx->children; link != nullptr; link = link->next) sqlContextFree(link->context);
  // The links above live in this context's arena: the chunks go last.
  SqlArenaChunk* chunk = ctx->chunks;
  g_free(ctx);
  while (chunk != nullptr) {
    // The link lies inside the chunk, so it is read before the chunk goes.
    SqlArenaChunk* next = chunk->next;
    g_free(chunk);
    chunk = next;
  }
}

SqlChildLink* sqlContextNewChild(SqlStatementContext* parent) {
  // The link is taken before the child exists, so if the arena throws here no child is left
  // without an owner. If the child is refused, the link just stays unused in the arena.
  auto* link = sqlNewRecord<SqlChildLink>(parent);
  SqlStatementContext* child = sqlContextNew();
  if (child == nullptr) return nullptr;
  child->parent = parent;
  link->context = child;
  SqlChildLink** tail = &parent->children;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = link;
  return link;
}

SqlStatementContext* sqlContextRoot(SqlStatementContext* ctx) {
  while (ctx->parent != nullptr) ctx = ctx->parent;
  return ctx;
}

// Stores on the given context, but sqlContextStatement reads the outermost one, so a statement set
// on a child is not found through it.
void sqlContextSetStatement(SqlStatementContext* ctx, KvStatement* statement) { ctx->statement = statement; }

KvStatement* sqlContextStatement(SqlStatementContext* ctx) { return sqlContextRoot(ctx)->statement; }

KvContext* sqlContextConnection(SqlStatementContext* ctx) {
  KvStatement* statement = sqlContextStatement(ctx);
  return statement != nullptr ? statement->Context() : nullptr;
}

int32_t sqlContextRegisterCount(SqlStatementContext* ctx) { return sqlContextRoot(ctx)->register_count; }

// Answers the number before the increment: the first register is 0 and the count is then 1.
// Numbers are shared by the whole tree.
int32_t sqlContextNewRegister(SqlStatementContext* ctx) { return sqlContextRoot(ctx)->register_count++; }

void sqlContextResetRegisters(SqlStatementContext* ctx) { sqlContextRoot(ctx)->register_count = 0; }

int32_t sqlContextNavigationCount(SqlStatementContext* ctx) { return sqlContextRoot(ctx)->navigation_count; }

int32_t sqlContextNextNavigation(SqlStatementContext* ctx) { return sqlContextRoot(ctx)->navigation_count++; }

void sqlContextSetCurrentNode(SqlStatementContext* ctx, SqlNode* node) {
  ctx->current_node = node;
  ctx->current_node_in_use = 1;
}

SqlNode* sqlContextCurrentNode(SqlStatementContext* ctx) { return ctx->current_node; }

// Only the in-use mark is dropped; the node stays current and can be read again until it is
// replaced or cleared.
SqlNode* sqlContextTakeCurrentNode(SqlStatementContext* ctx) {
  ctx->current_node_in_use = 0;
  return ctx->current_node;
}

void sqlContextClearCurrentNode(SqlStatementContext* ctx) {
  ctx->current_node = nullptr;
  ctx->current_node_in_use = 0;
}

void sqlContextSetDdlDefinition(SqlStatementContext* ctx, SqlDdlDefinition* definition) {
  ctx->ddl_definition = definition;
}

SqlDdlDefinition* sqlContextDdlDefinition(SqlStatementContext* ctx) { return ctx->ddl_definition; }

void sqlContextSetDdlSubDefinition(SqlStatementContext* ctx, void* sub_definition) {
  ctx->ddl_sub_definition = sub_definition;
}

void* sqlContextDdlSubDefinition(SqlStatementContext* ctx) { return ctx->ddl_sub_definition; }

// Two copies are needed because the upper-casing works in place. A null name leaves both null.
KvStatus sqlContextSetName(SqlStatementContext* ctx, const char* name) {
  ctx->name_as_written = sqlArenaString(ctx, name);
  ctx->name_upper = sqlArenaString(ctx, name);
  sqlUpperCaseInPlace(ctx->name_upper);
  return STS_KORVANE_SUCCESS;
}

const char* sqlContextName(SqlStatementContext* ctx) { return ctx->name_upper; }

const char* sqlContextNameAsWritten(SqlStatementContext* ctx) { return ctx->name_as_written; }

const char* sqlContextTextArgument(SqlStatementContext* ctx) { return ctx->text_argument; }

void sqlContextBeginParse(SqlStatementContext* ctx) {
  ctx->query = nullptr;
  ctx->current_query = nullptr;
  ctx->expression_state = nullptr;
  ctx->condition_state = nullptr;
  ctx->query_work = nullptr;
}

SqlStatementContext* sqlContextTakeLastBlockStatement(SqlStatementContext* ctx) {
  SqlBlockEntry** link = &ctx->block_statements;
  if (*link == nullptr) return nullptr;
  while ((*link)->next != nullptr) link = &(*link)->next;
  // The child leaves the block list but still belongs to the tree, so the caller must not free it.
  SqlStatementContext* child = (*link)->context;
  *link = nullptr;
  return child;
}

void sqlContextAppendBlockStatement(SqlStatementContext* ctx, SqlStatementContext* child) {
  auto* entry = sqlNewRecord<SqlBlockEntry>(ctx);
  entry->context = child;
  SqlBlockEntry** tail = &ctx->block_statements;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
}

char* sqlArenaString(SqlStatementContext* ctx, const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = strlen(text);
  // The extra byte is the terminator; it is already zero because arena memory is zero-filled.
  auto* copy = static_cast<char*>(sqlContextAlloc(ctx, length + 1));
  memcpy(copy, text, length);
  return copy;
}

char* sqlArenaBytes(SqlStatementContext* ctx, const char* text, size_t count) {
  if (count > SIZE_MAX - 2) throw std::bad_alloc();
  // Two zero bytes follow the data, enough to end 16-bit text as well. A null text gives count
  // zero bytes.
  auto* copy = static_cast<char*>(sqlContextAlloc(ctx, count + 2));
  if (text != nullptr) memcpy(copy, text, count);
  return copy;
}

size_t sqlTextLength(const char* text) { return text != nullptr ? strlen(text) : 0; }

void sqlUpperCaseInPlace(char* text) {
  if (text != nullptr) aoctoup(text, text);
}

bool sqlNamesEqual(const char* a, const char* b) {
  // A null name equals only another null.
  if (a == nullptr || b == nullptr) return a == b;
  return aoccasecmp(a, b) == 0;
}

SqlValueItem* sqlNewListCell(SqlStatementContext* ctx, SqlValueItem* next, void* item) {
  auto* cell = sqlNewRecord<SqlValueItem>(ctx);
  cell->next = next;
  cell->item = item;
  return cell;
}
