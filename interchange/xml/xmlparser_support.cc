// The XML parser's replacements for the runtime's defaults: a syntax error prints
// nothing and ends the parse (the caller reports INVALXML with the line); the runtime's
// fatal errors end the parse, never the process.
#include "xmlparser_support.h"  // first: the token types the runtime headers need
#include "XMLParser.h"

namespace kvxml {

void grammar::XMLParser::syn(_ANTLRTokenPtr, ANTLRChar*, SetWordType*, ANTLRTokenType, int) {
  throw ParseAbort{STS_KVXML_INVALXML, true};
}

void grammar::XMLParser::panic(const char*) { throw ParseAbort{STS_KVXML_INVALXML, true}; }

void XMLToken::panic(const char*) { throw ParseAbort{STS_KVXML_INVALXML, true}; }

}  // namespace kvxml
