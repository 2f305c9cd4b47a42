// Included by the generated lexer before the runtime's scanner loop.
//
// The runtime copies a lexeme into its fixed text buffer and silently drops whatever
// does not fit. Here the buffer grows instead, so a long run of text (character data, an
// attribute value, instruction data) arrives whole. A lexeme beyond kMaxLexeme sets the
// overflow flag, which the lexer reports as a lexical error rather than cutting it.
#ifndef KVXML_XMLLEXER_PREFIX_H
#define KVXML_XMLLEXER_PREFIX_H

#define ZZCOPY                                                  \
  if (nextpos >= lastpos) lastpos = GrowLexemeBuffer(&nextpos); \
  if (nextpos < lastpos) {                                      \
    *(nextpos++) = ch;                                          \
  } else {                                                      \
    bufovf = 1;                                                 \
  }

#endif  // KVXML_XMLLEXER_PREFIX_H
