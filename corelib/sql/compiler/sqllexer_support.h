// What the generated SQL lexer needs before its class: the character source it reads,
// the token it makes and the failure its runtime raises in place of exiting. The
// generated SqlLexer.h includes this file first; users include sqllexer.h.
#ifndef KVSQL_SQLLEXER_SUPPORT_H
#define KVSQL_SQLLEXER_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "sqltokens.h"
// The runtime headers after the token type, as the generated sources order them.
#include "pcctscfg.h"
#include "AToken.h"
#include "DLexerBase.h"
#include "kvbase/status.h"

namespace kvsql::grammar {
class SqlLexer;
}  // namespace kvsql::grammar

// Raised in place of the runtime's panics (which print and exit): a token buffer that
// cannot grow, a lexer without input. The parse driver catches it and fails the parse.
class SqlParsePanic : public std::exception {
 public:
  explicit SqlParsePanic(const char* what) : what_(what != nullptr ? what : "") {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// The lexer's characters: the upper-case copy of the statement (with the driver's
// terminator after the caller's text), counted so that every token knows where it lies
// in the caller's text. A line comment still open when the caller's text ends is ended
// there by one line end that this source adds, so that the terminator after it is read.
class SqlTextInput : public DLGInputStream {
 public:
  // copy: copy_length characters; the first caller_length of them are the caller's.
  // The lexer is asked whether a line comment is open; it may be set later.
  SqlTextInput(const char* copy, size_t copy_length, size_t caller_length)
      : copy_(copy), copy_length_(copy_length), caller_length_(caller_length) {}
  void setLexer(const kvsql::grammar::SqlLexer* lexer) { lexer_ = lexer; }
  int nextChar() override;
  // Characters delivered so far, the added line end included.
  size_t consumed() const { return consumed_; }
  // The stream position of the caller's offset: they differ only after the added line end.
  size_t callerOffset(size_t stream_offset) const;
  // The character at a stream position (the added line end included); EOF past the end.
  int charAt(size_t stream_offset) const;

 private:
  const char* copy_;
  size_t copy_length_;
  size_t caller_length_;
  const kvsql::grammar::SqlLexer* lexer_ = nullptr;
  size_t next_ = 0;           // next character of the copy
  size_t consumed_ = 0;       // characters delivered
  bool added_line_end_ = false;
};

// A token with its place: lines and columns count from 1; offsets are in the caller's
// text (begin inclusive, end exclusive).
class SqlToken : public ANTLRCommonToken {
 public:
  SqlToken() = default;
  SqlToken(ANTLRTokenType type, const ANTLRChar* text, int line, int begin_column, int end_column,
           size_t begin_offset, size_t end_offset)
      : ANTLRCommonToken(type, text),
        begin_column_(begin_column),
        end_column_(end_column),
        begin_offset_(begin_offset),
        end_offset_(end_offset) {
    setLine(line);
  }
  int beginColumn() const { return begin_column_; }
  int endColumn() const { return end_column_; }
  size_t beginOffset() const { return begin_offset_; }
  size_t endOffset() const { return end_offset_; }
  ANTLRAbstractToken* makeToken(ANTLRTokenType type, ANTLRChar* text, int line) override {
    auto* token = new SqlToken(type, text, 0, 0, 0, 0, 0);
    token->setLine(line);
    return token;
  }

 private:
  int begin_column_ = 0;
  int end_column_ = 0;
  size_t begin_offset_ = 0;
  size_t end_offset_ = 0;
};

#endif  // KVSQL_SQLLEXER_SUPPORT_H
