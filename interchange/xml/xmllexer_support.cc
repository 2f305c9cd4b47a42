// The XML lexer's replacements for the runtime's defaults: no message is printed and
// nothing ends the process; a character no rule of the mode accepts becomes a token of
// its own (LEXERROR) that no rule of the grammar accepts, so the parse stops there.
#include <cstring>

#include "xmlparser_support.h"  // first: the token types the runtime headers need
#include "XMLLexer.h"

namespace kvxml::grammar {

ANTLRTokenType XMLLexer::erraction() { return LEXERROR; }

void XMLLexer::errstd(const char*) { ++lexErrCount; }

int XMLLexer::printMessage(FILE*, const char*, ...) { return 0; }

void XMLLexer::panic(const char*) { throw ParseAbort{STS_KVXML_INVALXML, true}; }

_ANTLRTokenPtr XMLLexer::getToken() {
  if (token_to_fill == nullptr) panic("no token prototype");
  ANTLRTokenType type = nextTokenType();
  if (bufovf) type = LEXERROR;
  return token_to_fill->makeToken(type, _lextext, _line);
}

DLGChar* XMLLexer::GrowLexemeBuffer(DLGChar** next_position) {
  const int old_size = _bufsize;
  if (old_size >= kMaxLexeme) return &_lextext[old_size - 1];
  const int new_size = old_size > kMaxLexeme / 2 ? kMaxLexeme : old_size * 2;
  DLGChar* grown = new DLGChar[new_size];
  const ptrdiff_t used = *next_position - _lextext;
  const ptrdiff_t expression = _begexpr - _lextext;
  memcpy(grown, _lextext, static_cast<size_t>(used));
  delete[] _lextext;
  _lextext = grown;
  _bufsize = new_size;
  _begexpr = grown + expression;
  *next_position = grown + used;
  return &_lextext[new_size - 1];
}

void XMLLexer::CountNewlines() {
  for (const DLGChar* p = _lextext; *p != '\0'; ++p) {
    if (*p == '\n') newline();
  }
}

}  // namespace kvxml::grammar
