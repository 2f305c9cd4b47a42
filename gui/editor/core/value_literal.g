/* The literal of a list or array value as the object editor reads it: one pair of braces
 * per dimension, elements or nested lists separated by commas. antlr and dlg generate the
 * scanner and the parser from this file at build time; every action is one call into
 * the literal state (literal_state.cc) or the scanner's members (literal_scanner.cc).
 *
 * Scanner: the longest match wins, and among matches of one length the rule written
 * first. The two helper rules before the last give the scanner the steps back that a
 * longest-match scanner takes when a longer token breaks off: a number or a date followed
 * by a blank that starts no time is that number or date. Any other character ends the
 * text; whatever follows it is not read. The generated code lives in the namespace
 * kveditor::grammar.
 */

#header <<
#include "literal_grammar.h"
>>

#lexmember <<
 public:
  // The scanner's answers to what it met (literal_scanner.cc).
  ANTLRTokenType TokenBeforeBlank(ANTLRTokenType kind);
  ANTLRTokenType EndOfText();
  ANTLRTokenType erraction() override;
  _ANTLRTokenPtr getToken() override;
  void errstd(const char* message) override;
  void panic(const char* message) override;
  int printMessage(FILE* file, const char* format, ...) override;
  // A token broke off after it had begun as a number: the text is refused.
  bool refused_ = false;
  // The text has ended: every further token is the end.
  bool ended_ = false;
>>

#token Eof "@"

/* 1 */  #token TIMESTAMP "[0-9][0-9][0-9][0-9]\-[0-1][0-9]\-[0-3][0-9]\ [0-2][0-9]:[0-5][0-9]:[0-5][0-9]{\.[0-9][0-9][0-9][0-9][0-9][0-9]}"
/* 2 */  #token DATE "[0-9][0-9][0-9][0-9]\-[0-1][0-9]\-[0-3][0-9]"
/* 3 */  #token INTERVAL "{[\+\-]}[0-9]+\ [0-2][0-9]:[0-5][0-9]:[0-5][0-9]{\.[0-9][0-9][0-9][0-9][0-9][0-9]}"
/* 4 */  #token BOOLWORD "TRUE|True|true|FALSE|False|false|0|1"
/* 5 */  #token STRING "\"~[\"\n]*\""
/* 6 */  #token "[\ \t]" <<skip();>>
/* 7 */  #token "\n" <<skip(); newline();>>
/* 8 */  #token COMMA ","
/* 9 */  #token LBRACE "\{"
/* 10 */ #token RBRACE "\}"
/* 11, 12 */ #token DECIMAL "{[\+\-]}[0-9]+\.{{[\+\-]}[0-9]+}"
/* 13 */ #token EXPDECIMAL "{[\+\-]}[0-9]+\.[0-9]+[eE]{[\+\-]}[0-9]+"
/* 14 */ #token EXPINTEGER "{[\+\-]}[0-9]+[eE]{[\+\-]}[0-9]+"
/* 15 */ #token INTEGER "{[\+\-]}[0-9]+"
/* 16 */ #token ORDERWORD "ASCEND|DESCEND"
/* 17 */ #token SIZEWORD "SIZEOF\ TYPE"
/* 18 */ #token NULLSTRING "NULL"
#token NUMBERBLANK "{[\+\-]}[0-9]+\ " <<return TokenBeforeBlank(INTEGER);>>
#token DATEBLANK "[0-9][0-9][0-9][0-9]\-[0-1][0-9]\-[0-3][0-9]\ " <<return TokenBeforeBlank(DATE);>>
/* 19 */ #token STOP "~[]" <<return EndOfText();>>

#tokclass ELEMENT { TIMESTAMP DATE INTERVAL BOOLWORD STRING DECIMAL EXPDECIMAL EXPINTEGER INTEGER
                    ORDERWORD SIZEWORD NULLSTRING }

class KvLiteralParser : public ParserBase {
<<
 public:
  kveditor::LiteralState* state_ = nullptr;
  int syntax_errors_ = 0;
  // A syntax error ends the parse (counted, never printed); so does a runtime failure
  // (literal_scanner.cc).
  void syn(_ANTLRTokenPtr token, ANTLRChar* group, SetWordType* expected, ANTLRTokenType wanted,
           int k) override;
  void panic(const char* message) override;
>>

text : literal Eof ;

literal : LBRACE <<kveditor::OpenBrace(state_);>>
          ( RBRACE
          | element ( COMMA element )* RBRACE
          | literal ( COMMA literal )* RBRACE
          ) <<kveditor::CloseBrace(state_);>>
        ;

element : t:ELEMENT <<kveditor::Element(state_, t->getType(), t->getText());>> ;

}
