// The XML parser's replacements for the runtime's defaults: a syntax error prints
// nothing and ends the parse (the caller reports INVALXML with the line and the token
// met); the runtime's
// fatal errors end the parse, never the process.
#include "xmlparser_support.h"  // first: the token types the runtime headers need
#include "XMLParser.h"

namespace {

// Longest part of an unexpected token that the reason quotes.
constexpr size_t kQuotedTokenMax = 40;

// "unexpected ..." for the token at which the parse stopped: its text, cut and with
// control characters shown as '?', or the end of the document.
std::string UnexpectedToken(_ANTLRTokenPtr token) {
  if (token == nullptr) return "";
  if (token->getType() == 1) return "unexpected end of the document";
  const std::string text = token->getText() != nullptr ? token->getText() : "";
  std::string quoted;
  for (size_t i = 0; i < text.size() && i < kQuotedTokenMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    quoted += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  if (text.size() > kQuotedTokenMax) quoted += "...";
  return "unexpected '" + quoted + "'";
}

}  // namespace

void XMLParser::syn(_ANTLRTokenPtr token, ANTLRChar*, SetWordType*, ANTLRTokenType, int) {
  throw kvxml::ParseAbort{STS_KVXML_INVALXML, true, UnexpectedToken(token)};
}

void XMLParser::panic(const char*) { throw kvxml::ParseAbort{STS_KVXML_INVALXML, true}; }

int XMLParser::printMessageV(FILE*, const char*, va_list) { return 0; }

void kvxml::XMLToken::panic(const char*) { throw ParseAbort{STS_KVXML_INVALXML, true}; }
