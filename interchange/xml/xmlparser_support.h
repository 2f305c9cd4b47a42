// What the generated parser and lexer of the XML grammar need besides the runtime: the
// token class and the parse state their actions report to.
#ifndef KVXML_XMLPARSER_SUPPORT_H
#define KVXML_XMLPARSER_SUPPORT_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "kvxml_tokens.h"  // the token numbers and type, which the runtime headers need first
#include "pcctscfg.h"
#include "AToken.h"
#include "ATokPtr.h"
#include "kvpccts/parserbase.h"
#include "kvxml/status.h"
#include "parsestate.h"

namespace kvxml {

namespace grammar {
// The generated parser's base, named as antlr takes it.
using kvpccts::ParserBase;
}  // namespace grammar

// A token that keeps its own copy of the lexeme and its line. The token buffer owns
// tokens and deletes them once no lookahead refers to them. A parse makes one token for
// every few characters, so their memory comes from a free list of the thread's own.
class XMLToken : public ANTLRRefCountToken {
 public:
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  XMLToken() = default;
  XMLToken(ANTLRTokenType type, const ANTLRChar* text, int line) : type_(type), line_(line), text_(text) {}

  ANTLRTokenType getType() const override { return type_; }
  void setType(ANTLRTokenType type) override { type_ = type; }
  int getLine() const override { return line_; }
  void setLine(int line) override { line_ = line; }
  ANTLRChar* getText() const override { return const_cast<ANTLRChar*>(text_.c_str()); }
  void setText(const ANTLRChar* text) override { text_ = text != nullptr ? text : ""; }
  // Used on a prototype token: makes a new token for the lexer.
  ANTLRAbstractToken* makeToken(ANTLRTokenType type, ANTLRChar* text, int line) override {
    return new XMLToken(type, text, line);
  }
  void panic(const char* message) override;
  int printMessage(FILE* file, const char* format, ...) override { return 0; }

  const char* text() const { return text_.c_str(); }
  std::string_view view() const { return text_; }

 private:
  ANTLRTokenType type_ = static_cast<ANTLRTokenType>(0);
  int line_ = 0;
  std::string text_;
};

}  // namespace kvxml

#endif  // KVXML_XMLPARSER_SUPPORT_H
