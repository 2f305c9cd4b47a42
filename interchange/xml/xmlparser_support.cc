// The XML parser's replacements for the runtime's defaults: a syntax error prints
// nothing and ends the parse (the caller reports INVALXML with the line); the runtime's
// fatal errors end the parse, never the process.
#include "xmlparser_support.h"  // first: the token types the runtime headers need
#include "XMLParser.h"

void XMLParser::syn(_ANTLRTokenPtr, ANTLRChar*, SetWordType*, ANTLRTokenType, int) {
  throw kvxml::ParseAbort{STS_KVXML_INVALXML, true};
}

void XMLParser::panic(const char*) { throw kvxml::ParseAbort{STS_KVXML_INVALXML, true}; }

int XMLParser::printMessageV(FILE*, const char*, va_list) { return 0; }

void kvxml::XMLToken::panic(const char*) { throw ParseAbort{STS_KVXML_INVALXML, true}; }
