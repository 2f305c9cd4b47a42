// Literal builders for the schema-statement tests while the library's own are stand-ins:
// integer, real and string constants become the current node, which DEFAULT and
// LIST(...) defaults read. Weak, so that the library's builders take their place once
// they are written.
#include <cstdlib>

#include "kvsql/constants.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlnode.h"

namespace {

thread_local bool negative = false;

}  // namespace

__attribute__((weak)) KvStatus sqlBeginNumber(SqlStatementContext*) {
  negative = false;
  return STS_KORVANE_SUCCESS;
}

__attribute__((weak)) KvStatus sqlNumberNegative(SqlStatementContext*) {
  negative = true;
  return STS_KORVANE_SUCCESS;
}

__attribute__((weak)) KvStatus sqlIntegerLiteral(SqlStatementContext* ctx, const char* text) {
  int64_t value = 0;
  const KvStatus st = sqlParseIntegerConstant(ctx, text, &value);
  if (!KV_STS_SUCCESS(st)) return st;
  sqlContextSetCurrentNode(ctx, sqlNewLongConstant(ctx, negative ? -value : value));
  return STS_KORVANE_SUCCESS;
}

__attribute__((weak)) KvStatus sqlRealLiteral(SqlStatementContext* ctx, const char* text) {
  const double value = strtod(text, nullptr);
  sqlContextSetCurrentNode(ctx, sqlNewDoubleConstant(ctx, negative ? -value : value));
  return STS_KORVANE_SUCCESS;
}

__attribute__((weak)) KvStatus sqlStringLiteral(SqlStatementContext* ctx, const char* text) {
  sqlContextSetCurrentNode(ctx,
                           sqlNewStringConstant(ctx, text, static_cast<int32_t>(sqlTextLength(text)), 1));
  return STS_KORVANE_SUCCESS;
}
