// The base of the suite's generated parsers: the runtime's parser, printing nothing and
// keeping the text of a failed choice within its buffer. A grammar names it as the base
// of its parser class (through a using-declaration in the grammar's namespace, since
// antlr takes only a plain name there) and still overrides syn() and panic() with its
// own way of ending a parse.
//
// Threading: a parser is used by one thread at a time.
#ifndef KVPCCTS_PARSERBASE_H
#define KVPCCTS_PARSERBASE_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "kvpccts/tokentype.h"
// clang-format off
#include "pcctscfg.h"
#include "AToken.h"
#include "ATokPtr.h"
#include "AParser.h"
// clang-format on

namespace kvpccts {

class ParserBase : public ANTLRParser {
 public:
  // Room of the text of the looked-at tokens that a failed choice records, terminator
  // included: the size the runtime gives it. Longer texts are cut.
  static constexpr size_t kFailTextSize = 1000;
  // Most lookahead tokens a failed choice may name.
  static constexpr int kMaxLookahead = 20;

  ParserBase(ANTLRTokenBuffer* input, int k, int use_inf_look, int demand_look, int bsetsize)
      : ANTLRParser(input, k, use_inf_look, demand_look, bsetsize) {}

  int printMessageV(FILE* file, const char* format, va_list arguments) override;

 protected:
  // A choice that no alternative fits: records which lookahead token broke off, the
  // set it missed and the texts of the tokens looked at up to it, as the runtime does,
  // but with each text cut to the room left, however long a token the lexer made.
  void FAIL(int k, ...) override;
};

}  // namespace kvpccts

#endif  // KVPCCTS_PARSERBASE_H
