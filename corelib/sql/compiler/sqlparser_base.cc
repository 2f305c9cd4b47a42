// The SQL parser's status capture and nesting of statement contexts.
#include "sqlparser_base.h"

#include "kvsql/sqlerrors.h"

// Keeps the parser's error state and its stack of statement contexts. A failure ends in
// reportStatus, which holds on to the first one with its position and reads on to the end of input
// so that the parse can finish. A nested statement saves the current context and works in a new
// child; closing it restores the saved context and hangs the child there as a block statement or
// method argument. The nest wrappers check act() first, so guessing or a failed parse leaves the
// stack alone.
void SqlParserBase::panic(const char* message) { throw SqlParsePanic(message); }

void SqlParserBase::syn(_ANTLRTokenPtr, ANTLRChar*, SetWordType*, ANTLRTokenType, int) { ++syntaxErrCount; }

void SqlParserBase::reportStatus(KvStatus status) {
  if (status == STS_KORVANE_SUCCESS) return;
  // Zero means nothing is captured yet. A later failure skips this block but still replaces
  // status_ below, so the two can differ.
  if (captured_status_ == 0) {
    captured_status_ = status;
    // The place of the token the parser stands at. Once a production has been tried
    // ahead, the lexer has read further than that token, so its own place would be late.
    const auto* token = dynamic_cast<const SqlToken*>(LT(1));
    if (token != nullptr) {
      captured_line_ = token->getLine();
      captured_column_ = token->beginColumn();
    } else {
      captured_line_ = lexer_ != nullptr ? lexer_->line() : 0;
      captured_column_ = lexer_ != nullptr ? lexer_->begcol() : 0;
    }
  }
  status_ = status;
  // The rest of the statement is not read.
  while (LA(1) != kvsql::grammar::Eof) consume();
}

SqlChildLink* SqlParserBase::openNestedContext() {
  if (depth_ == kNestingDepth) {
    take(sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(context_), 1, "too many nested statements"));
    return nullptr;
  }
  // The new child is linked into the parent's children, so it is freed with the tree even if the
  // parse fails before it is closed.
  SqlChildLink* link = sqlContextNewChild(context_);
  if (link == nullptr) {
    take(sqlReportError(STS_KORVANE_MEMORYFAULT, sqlContextStatement(context_), 0));
    return nullptr;
  }
  stack_[depth_++] = context_;
  context_ = link->context;
  return link;
}

// The caller must have checked that depth_ is above 0, or the index would fall below the stack.
SqlStatementContext* SqlParserBase::PopContext() {
  SqlStatementContext* child = context_;
  context_ = stack_[--depth_];
  stack_[depth_] = nullptr;
  return child;
}

void SqlParserBase::closeNestedBlock() {
  if (depth_ == 0) return;
  SqlStatementContext* child = PopContext();
  sqlContextAppendBlockStatement(context_, child);
}

KvStatus SqlParserBase::closeNestedArgument() {
  if (depth_ == 0) return STS_KORVANE_SUCCESS;
  SqlStatementContext* child = PopContext();
  // The first slot without a call takes the argument. With calls in slots 0 and 1, successive
  // arguments all queue in slot 2 until its call is set.
  for (int slot = 0; slot < kSqlMethodCallSlots; ++slot) {
    if (context_->method_calls[slot] != nullptr) continue;
    SqlValueItem** tail = &context_->method_arguments[slot];
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = sqlNewListCell(context_, nullptr, child);
    return STS_KORVANE_SUCCESS;
  }
  return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(context_), 1, "too many chained methods");
}

void SqlParserBase::nestOpen() {
  if (!act()) return;
  if (trace_ != nullptr) trace_->Note("openNestedContext");
  openNestedContext();
}

void SqlParserBase::nestCloseBlock() {
  if (!act()) return;
  if (trace_ != nullptr) trace_->Note("closeNestedBlock");
  closeNestedBlock();
}

void SqlParserBase::nestCloseArgument() {
  if (!act()) return;
  if (trace_ != nullptr) trace_->Note("closeNestedArgument");
  take(closeNestedArgument());
}

bool SqlParserBase::parseOnly() const { return sqlContextRoot(context_)->parse_only != 0; }

const char* SqlParserBase::labelText(const ANTLRTokenPtr& token) {
  ANTLRAbstractToken* matched = token.operator->();
  return matched != nullptr ? matched->getText() : nullptr;
}

int32_t SqlParserBase::sizeValue(const ANTLRTokenPtr& digits, const ANTLRTokenPtr& unit) {
  // This must come first: while guessing the digits label has no text, and the loop below reads it
  // without a null check.
  if (!act()) return 0;
  int64_t factor = 1;
  if (const char* text = labelText(unit)) {
    if (sqlNamesEqual(text, "K")) {
      factor = 1024;
    } else if (sqlNamesEqual(text, "M")) {
      factor = 1048576;
    } else {
      take(STS_KORVANE_SYNTAX_ERROR);
      return 0;
    }
  }
  const char* text = labelText(digits);
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    value = value * 10 + (*p - '0');
    // Testing after each digit keeps the 64-bit product from overflowing. 2047M gives 2146435072
    // and passes; 2048M gives 2147483648, one above INT32_MAX, and fails.
    if (value * factor > INT32_MAX) {
      take(sqlReportError(STS_KORVANE_CONSTANT_TOO_LONG, sqlContextStatement(context_), 0));
      return 0;
    }
  }
  return static_cast<int32_t>(value * factor);
}

void SqlParserBase::resolvePath(const SqlPathShape& shape) {
  // The order decides: an entry point or subscript at the end wins over a '::' step, which wins
  // over a called first name.
  if (shape.last == SqlPathShape::kEntryPoint) {
    ACT(sqlResolveEntryPointPath);
  } else if (shape.last == SqlPathShape::kSubscript) {
    ACT(sqlResolveSubscript);
  } else if (shape.static_step) {
    ACT(sqlMethodCall, 1, 0);
  } else if (shape.head_call && shape.steps == 0) {
    ACT(sqlBuiltinFunctionCall, shape.head_arguments);
  } else if (shape.head_call) {
    ACT(sqlPathHeadCall, shape.head_arguments, shape.last == SqlPathShape::kCall ? 1 : 0);
  } else if (shape.last == SqlPathShape::kCall) {
    ACT(sqlMethodCall, 0, 0);
  } else if (shape.method_called) {
    ACT(sqlResolveMethodPath);
  } else {
    ACT(sqlResolvePath);
  }
}
