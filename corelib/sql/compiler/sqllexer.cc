// The SQL lexer's own members: its character source, mode stack, token texts taken from
// the caller's statement, and the actions of tokens.g.
#include "sqllexer.h"

#include <cstdarg>
#include <cstdio>

// ---------------------------------------------------------------------------------------
// Character source.

int SqlTextInput::nextChar() {
  if (!added_line_end_ && next_ == caller_length_ && lexer_ != nullptr && lexer_->inLineComment()) {
    added_line_end_ = true;
    ++consumed_;
    return '\n';
  }
  if (next_ >= copy_length_) return EOF;
  ++consumed_;
  return static_cast<unsigned char>(copy_[next_++]);
}

size_t SqlTextInput::callerOffset(size_t stream_offset) const {
  if (added_line_end_ && stream_offset > caller_length_) --stream_offset;
  return stream_offset < caller_length_ ? stream_offset : caller_length_;
}

int SqlTextInput::charAt(size_t stream_offset) const {
  if (added_line_end_) {
    if (stream_offset == caller_length_) return '\n';
    if (stream_offset > caller_length_) --stream_offset;
  }
  return stream_offset < copy_length_ ? static_cast<unsigned char>(copy_[stream_offset]) : EOF;
}

namespace kvsql::grammar {

// ---------------------------------------------------------------------------------------
// Set-up and the runtime's defaults.

void SqlLexer::attachStatement(SqlTextInput* input, const char* caller_text, size_t caller_length) {
  input_ = input;
  input_->setLexer(this);
  setInputStream(input);
  caller_text_ = caller_text;
  caller_length_ = caller_length;
  interactive = 1;  // read a character only when the token needs it
  trackColumns();
  mode(START);
  mode_depth_ = 0;
  line_start_ = 0;
  pending_lines_ = 0;
  failure_ = STS_KORVANE_SUCCESS;
}

ANTLRTokenType SqlLexer::erraction() {
  // What was read so far is the invalid token; nothing is skipped.
  noteInnerLines(true);
  return static_cast<ANTLRTokenType>(0);
}

void SqlLexer::errstd(const char*) { ++lexErrCount; }

void SqlLexer::panic(const char* message) { throw SqlParsePanic(message); }

int SqlLexer::printMessage(FILE*, const char*, ...) { return 0; }

_ANTLRTokenPtr SqlLexer::getToken() {
  applyPendingLines();
  has_token_text_ = false;
  // After a failure the statement ends here.
  const ANTLRTokenType type = failure_ == STS_KORVANE_SUCCESS ? nextTokenType() : Eof;
  const char* text = has_token_text_ ? token_text_.c_str() : type == Eof ? "" : lextext();
  return new SqlToken(type, text, line(), begcol(), endcol(), tokenBeginOffset(), tokenEndOffset());
}

void SqlLexer::recordFailure(KvStatus status) {
  if (failure_ == STS_KORVANE_SUCCESS) failure_ = status;
}

// ---------------------------------------------------------------------------------------
// Mode stack.

bool SqlLexer::pushMode(int next) {
  if (mode_depth_ >= kMostSavedModes) {
    recordFailure(STS_KORVANE_STMT_TOO_COMPLEX);
    return false;
  }
  modes_[mode_depth_++] = automaton;
  mode(next);
  return true;
}

bool SqlLexer::popMode() {
  if (mode_depth_ == 0) {
    recordFailure(STS_KORVANE_SQLERROR);
    return false;
  }
  const int32_t previous = modes_[--mode_depth_];
  modes_[mode_depth_] = 0;
  mode(previous);
  return true;
}

// ---------------------------------------------------------------------------------------
// Places and lines.

size_t SqlLexer::streamEnd() const {
  // The character read ahead, if any, belongs to the next token.
  const bool ahead = charfull != 0 && ch != EOF;
  return input_->consumed() - (ahead ? 1 : 0);
}

size_t SqlLexer::streamBegin() const {
  // Columns count from the first character of the current line.
  const size_t begin = line_start_ + static_cast<size_t>(_begcol > 0 ? _begcol - 1 : 0);
  const size_t end = streamEnd();
  return begin < end ? begin : end;
}

size_t SqlLexer::tokenBeginOffset() const { return input_->callerOffset(streamBegin()); }

size_t SqlLexer::tokenEndOffset() const { return input_->callerOffset(streamEnd()); }

void SqlLexer::lineEnd() {
  newline();
  set_endcol(0);
  line_start_ = streamEnd();
}

void SqlLexer::countInnerLines() { noteInnerLines(false); }

void SqlLexer::noteInnerLines(bool deferred) {
  const size_t end = streamEnd();
  int lines = 0;
  size_t next_line = 0;
  for (size_t at = streamBegin(); at < end; ++at) {
    if (input_->charAt(at) == '\n') {
      ++lines;
      next_line = at + 1;
    }
  }
  if (lines == 0) return;
  if (deferred) {
    pending_lines_ = lines;
    pending_line_start_ = next_line;
    return;
  }
  set_line(line() + lines);
  line_start_ = next_line;
  set_endcol(static_cast<int>(end - next_line));
}

void SqlLexer::applyPendingLines() {
  if (pending_lines_ == 0) return;
  set_line(line() + pending_lines_);
  line_start_ = pending_line_start_;
  // The next token's first column follows the last one's last column.
  set_endcol(static_cast<int>(streamEnd() - line_start_));
  pending_lines_ = 0;
}

// ---------------------------------------------------------------------------------------
// Token texts.

const char* SqlLexer::rawText() {
  const size_t begin = tokenBeginOffset();
  const size_t end = tokenEndOffset();
  raw_.assign(caller_text_ + begin, end > begin ? end - begin : 0);
  return raw_.c_str();
}

const char* SqlLexer::rawTextButLast() {
  rawText();
  if (!raw_.empty()) raw_.pop_back();
  return raw_.c_str();
}

const char* SqlLexer::unescape(const char* text, char quote) {
  unescaped_.clear();
  const std::string_view source(text != nullptr ? text : "");
  // The last character is the closing quote.
  const size_t length = source.empty() ? 0 : source.size() - 1;
  for (size_t i = 0; i < length; ++i) {
    unescaped_.push_back(source[i]);
    if (source[i] == quote && i + 1 < length && source[i + 1] == quote) ++i;
  }
  return unescaped_.c_str();
}

void SqlLexer::setTokenText(const char* text) {
  token_text_.assign(text);
  has_token_text_ = true;
}

ANTLRTokenType SqlLexer::rawToken(ANTLRTokenType type) {
  setTokenText(rawText());
  return type;
}

ANTLRTokenType SqlLexer::quotedToken(ANTLRTokenType type, char quote) {
  noteInnerLines(true);
  // unescape() keeps its own buffer, so the raw text may be its argument.
  setTokenText(unescape(rawText(), quote));
  return type;
}

ANTLRTokenType SqlLexer::escapeToken(ANTLRTokenType type) {
  rawText();
  // Between the opening and the closing quote.
  token_text_.assign(raw_.size() >= 2 ? raw_.substr(1, raw_.size() - 2) : std::string());
  has_token_text_ = true;
  return type;
}

int SqlLexer::peekChar() {
  // A token that no longer character can extend ends without reading ahead; read the
  // next character now, as the lexer would for the next token.
  if (charfull == 0) {
    ch = input_->nextChar();
    cl = ZZSHIFT(ch);
    charfull = 1;
  }
  return ch;
}

bool SqlLexer::nameCharFollows() {
  const int next = peekChar();
  return (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') || next == '_' || next == '#' || next == '$';
}

ANTLRTokenType SqlLexer::statementKeyword(ANTLRTokenType type, int next_mode) {
  // A longer name that begins with a keyword is no keyword, and no name may start a
  // statement: the whole is invalid.
  if (nameCharFollows()) return static_cast<ANTLRTokenType>(0);
  pushMode(next_mode);
  return type;
}

ANTLRTokenType SqlLexer::wholeKeyword(ANTLRTokenType type) {
  return nameCharFollows() ? static_cast<ANTLRTokenType>(0) : type;
}

ANTLRTokenType SqlLexer::nameUnlessQuote(ANTLRTokenType type) {
  // X'..' and N'..' prefix literals; alone the letter is a name.
  if (peekChar() == '\'') return type;
  return rawToken(PK_NAME);
}

}  // namespace kvsql::grammar
