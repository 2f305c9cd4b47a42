// What the generated literal parser builds on: its base class, and the calls it makes,
// one per brace and one per element token, each forwarded to the literal state.
#ifndef KVEDITOR_LITERAL_GRAMMAR_H
#define KVEDITOR_LITERAL_GRAMMAR_H

#include "kvpccts/parserbase.h"

namespace kveditor {

class LiteralState;

namespace grammar {
// The generated parser's base, named as antlr takes it.
using kvpccts::ParserBase;
}  // namespace grammar

void OpenBrace(LiteralState* state);
void CloseBrace(LiteralState* state);
// token_type is the generated scanner's token number; text the token's characters.
void Element(LiteralState* state, int token_type, const char* text);

}  // namespace kveditor

#endif  // KVEDITOR_LITERAL_GRAMMAR_H
