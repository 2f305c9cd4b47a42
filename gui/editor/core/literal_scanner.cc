// The driver of the generated literal scanner and parser: runs one pass over the text,
// keeps the generated code from printing or ending the program, and gives the grammar's
// actions to the literal state.
#include <cstring>
#include <memory>
#include <stdexcept>

#include "kveditor/literal_state.h"
#include "literal_grammar.h"

// Generated from value_literal.g; the token numbers come before the runtime's headers.
// clang-format off
#include "kveditorcore_tokens.h"
#include "AToken.h"
#include "ATokenBuffer.h"
#include "KvLiteralLexer.h"
#include "KvLiteralParser.h"
// clang-format on

namespace kveditor::grammar {

namespace {

// What the generated code calls panic for: an internal failure, never the user's text.
struct PcctsFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A token the grammar has no place for: the text is refused at once, rather than read on
// to its end by the runtime's recovery.
struct SyntaxError {};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

LiteralToken TokenOf(int type) {
  switch (type) {
    case TIMESTAMP:
      return LiteralToken::kTimestamp;
    case DATE:
      return LiteralToken::kDate;
    case INTERVAL:
      return LiteralToken::kInterval;
    case BOOLWORD:
      return LiteralToken::kBooleanWord;
    case STRING:
      return LiteralToken::kString;
    case DECIMAL:
      return LiteralToken::kDecimal;
    case EXPDECIMAL:
      return LiteralToken::kExponentDecimal;
    case EXPINTEGER:
      return LiteralToken::kExponentInteger;
    case ORDERWORD:
      return LiteralToken::kOrderWord;
    case SIZEWORD:
      return LiteralToken::kSizeWord;
    case NULLSTRING:
      return LiteralToken::kNullString;
    default:
      return LiteralToken::kInteger;
  }
}

}  // namespace

// ---- Scanner members -----------------------------------------------------------------

// A number or date followed by a blank that starts no time: the blank is not part of it.
ANTLRTokenType KvLiteralLexer::TokenBeforeBlank(ANTLRTokenType kind) {
  const size_t length = std::strlen(reinterpret_cast<char*>(_lextext));
  if (length > 0) _lextext[length - 1] = '\0';
  const char* text = reinterpret_cast<char*>(_lextext);
  // "0" and "1" are boolean words before they are integers.
  if (kind == INTEGER && (std::strcmp(text, "0") == 0 || std::strcmp(text, "1") == 0)) return BOOLWORD;
  return kind;
}

// A character that begins no token ends the text: nothing after it is read.
ANTLRTokenType KvLiteralLexer::EndOfText() {
  ended_ = true;
  return Eof;
}

// The scanner broke off inside a token that no shorter token completes, so a scanner that
// steps back would have taken either the first character alone, which then ends the text,
// or a number that began the broken token. A number there always makes the text wrong.
ANTLRTokenType KvLiteralLexer::erraction() {
  const char* text = reinterpret_cast<char*>(_lextext);
  const bool number = IsDigit(text[0]) || ((text[0] == '+' || text[0] == '-') && IsDigit(text[1]));
  if (number) refused_ = true;
  return EndOfText();
}

_ANTLRTokenPtr KvLiteralLexer::getToken() {
  if (!ended_) return DLGLexerBase::getToken();
  return token_to_fill->makeToken(Eof, const_cast<ANTLRChar*>(""), _line);
}

void KvLiteralLexer::errstd(const char*) { ++lexErrCount; }
void KvLiteralLexer::panic(const char* message) { throw PcctsFailure(message); }
int KvLiteralLexer::printMessage(FILE*, const char*, ...) { return 0; }

// ---- Parser members ------------------------------------------------------------------

void KvLiteralParser::syn(_ANTLRTokenPtr, ANTLRChar*, SetWordType*, ANTLRTokenType, int) {
  ++syntax_errors_;
  throw SyntaxError{};
}
void KvLiteralParser::panic(const char* message) { throw PcctsFailure(message); }

}  // namespace kveditor::grammar

// ---- Actions and the pass ------------------------------------------------------------

namespace kveditor {

void OpenBrace(LiteralState* state) { state->OpenBrace(); }
void CloseBrace(LiteralState* state) { state->CloseBrace(); }
void Element(LiteralState* state, int token_type, const char* text) {
  state->Element(grammar::TokenOf(token_type), text);
}

int LiteralState::ParseLiteral() {
  // The scanner's buffer is sized to the text; no text is that long but a broken one.
  bool failed = refused_ || text_.size() > UINT32_MAX / 2;
  if (!failed) {
    try {
      // The scanner reads the text from memory, the first NUL ending it like any other
      // character that begins no token; its token buffer holds the whole text, so no
      // token is ever cut short.
      DLGStringInput input(text_.c_str());
      std::unique_ptr<ANTLRCommonToken> prototype(new ANTLRCommonToken);
      grammar::KvLiteralLexer lexer(&input, static_cast<unsigned>(text_.size() + 2));
      lexer.setToken(prototype.get());
      ANTLRTokenBuffer tokens(&lexer);
      grammar::KvLiteralParser parser(&tokens);
      parser.state_ = this;
      parser.init();
      parser.text();
      failed = parser.syntax_errors_ != 0 || lexer.refused_;
    } catch (const grammar::SyntaxError&) {
      failed = true;
    } catch (const grammar::PcctsFailure&) {
      failed = true;
    } catch (const kvpccts::NestingTooDeep&) {
      failed = true;  // far more braces than a literal has levels
    }
  }
  failed = failed || refused_;
  if (pass_ == Pass::kFilling) {
    // A block is stored whole: every element of the shape must have been given.
    failed = failed || index_ != element_count_;
    if (sizes_[0] == 0) rank_ = 0;
  }
  return failed ? 1 : 0;
}

}  // namespace kveditor
