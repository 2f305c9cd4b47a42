// The base of the suite's generated parsers: the runtime's parser, printing nothing,
// keeping the text of a failed choice within its buffer, and ending a parse whose rules
// nest so deep that the thread's stack would run out (NestingTooDeep). A grammar names it
// as the base of its parser class (through a using-declaration in the grammar's
// namespace, since antlr takes only a plain name there) and still overrides syn() and
// panic() with its own way of ending a parse.
//
// Grammars are generated with antlr's rule tracing (-gd), whose hook at every rule's entry
// is the nesting check below.
//
// Threading: a parser is used by one thread at a time; the thread that runs a parse marks
// its stack first (MarkStack).
#ifndef KVPCCTS_PARSERBASE_H
#define KVPCCTS_PARSERBASE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "kvpccts/tokentype.h"

// Every rule's entry checks how deep the parse has gone; nothing is traced.
#undef zzTRACEIN
#undef zzTRACEOUT
#define zzTRACEIN(rule) CheckNesting();
#define zzTRACEOUT(rule)
// clang-format off
#include "pcctscfg.h"
#include "AToken.h"
#include "ATokPtr.h"
#include "AParser.h"
// clang-format on

namespace kvpccts {

// Thrown at a rule's entry when the stack the parse may use is spent: the input nests
// deeper than any the grammar is meant for. The parse is over; its driver reports it.
class NestingTooDeep : public std::exception {
 public:
  const char* what() const noexcept override { return "the input nests too deeply"; }
};

class ParserBase : public ANTLRParser {
 public:
  // Room of the text of the looked-at tokens that a failed choice records, terminator
  // included: the size the runtime gives it. Longer texts are cut.
  static constexpr size_t kFailTextSize = 1000;
  // Most lookahead tokens a failed choice may name.
  static constexpr int kMaxLookahead = 20;

  // Most stack a parse may use below the frame that marked it, and the stack kept free
  // below that for the actions, the error paths and whatever else runs past a check (an
  // eighth of the thread's stack when that is less).
  static constexpr uintptr_t kMaxParseStack = 4 << 20;
  static constexpr uintptr_t kStackReserve = 256 << 10;

  ParserBase(ANTLRTokenBuffer* input, int k, int use_inf_look, int demand_look, int bsetsize)
      : ANTLRParser(input, k, use_inf_look, demand_look, bsetsize) {
    MarkStack();
  }

  int printMessageV(FILE* file, const char* format, va_list arguments) override;

  // Takes the caller's frame as the top of the parse's stack, on the calling thread. The
  // constructor marks it; a parse run later, or on another thread, marks it again.
  void MarkStack();

 protected:
  void CheckNesting() const {
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stack_limit_) throw NestingTooDeep();
  }

  // A choice that no alternative fits: records which lookahead token broke off, the
  // set it missed and the texts of the tokens looked at up to it, as the runtime does,
  // but with each text cut to the room left, however long a token the lexer made.
  void FAIL(int k, ...) override;

 private:
  uintptr_t stack_limit_ = 0;  // a rule entered below this address ends the parse
};

}  // namespace kvpccts

#endif  // KVPCCTS_PARSERBASE_H
