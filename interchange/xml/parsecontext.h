// One parse of one document: the input (a C library file or a copy of a text, decoded
// into UTF-8 as documentinput.h says), the lexer with its 0x40000-character text buffer,
// a token buffer of lookahead 1 that allocates tokens in chunks of 200, the parser and
// the parse state. The reads below
// are the parser's entry rules; a read that fails keeps its failure, and every later
// read reports it again.
//
// Threading: a context is used by one thread at a time.
#ifndef KVXML_PARSECONTEXT_H
#define KVXML_PARSECONTEXT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "kvbase/status.h"
#include "kvxml/markup.h"
#include "parsestate.h"

class ANTLRTokenBuffer;

namespace kvxml {

class DocumentInput;

namespace grammar {
class XMLLexer;
class XMLParser;
}  // namespace grammar

class XMLToken;

class ParseContext {
 public:
  // Reads `file`, which stays the caller's: it must stay open while the context reads
  // and is not closed by it.
  static std::unique_ptr<ParseContext> ForFile(FILE* file);
  // Reads a copy of `text` (up to its first zero byte).
  static std::unique_ptr<ParseContext> ForText(const char* text);
  ~ParseContext();
  ParseContext(const ParseContext&) = delete;
  ParseContext& operator=(const ParseContext&) = delete;

  ParseState& state() { return state_; }

  // Reads the prolog (`kv_xml` instructions go to the state's handler) and, in container
  // mode, the root's start tag. SUCCESS or the failure.
  KvStatus ReadProlog();

  // Reads the next top-level element into *markup: SUCCESS, ENDOFSTREAM when the
  // document has no element left (the root's end tag and the end of the input have been
  // read), or the failure. Without container mode the document ends after its first
  // element.
  KvStatus ReadElement(XMLMarkupList* markup);

  // Reads the prolog and then every top-level element to the end of the input, handing
  // each to `each` as soon as it is complete; a failing status of `each` ends the read
  // and is returned.
  KvStatus ReadDocument(const std::function<KvStatus(XMLMarkupList&)>& each);

  // Reads an optional XML declaration followed by a required document type declaration,
  // recording the declarations into *tables; nothing after it is read.
  KvStatus CheckDeclarations(DeclarationTables* tables);

  // The line of the last syntax error (0 when none).
  int error_line() const { return error_line_; }
  // The lexer's current line.
  int line() const;

 private:
  ParseContext();
  void Build(std::unique_ptr<DocumentInput> input);
  // Runs one entry rule; a failure is kept and reported. SUCCESS when the rule ran.
  KvStatus Run(const std::function<void()>& rule);
  // INVALXML at `at_line` (0: the lexer's current line), which becomes the error line.
  KvStatus SyntaxFailure(const std::string& reason, int at_line = 0);
  // The syntax failure `abort`, or the input's refusal that caused it.
  KvStatus InputOr(const ParseAbort& abort);
  KvStatus ReadTopLevel(XMLMarkupList* markup);

  // The input, held by its own type: the runtime's input class has no virtual destructor.
  std::unique_ptr<DocumentInput> input_;
  std::unique_ptr<grammar::XMLLexer> lexer_;
  std::unique_ptr<ANTLRTokenBuffer> tokens_;
  std::unique_ptr<XMLToken> token_prototype_;
  std::unique_ptr<grammar::XMLParser> parser_;
  ParseState state_;
  bool primed_ = false;
  KvStatus failure_ = 0;  // the kept failure; 0 while none
  std::string failure_text_;
  int error_line_ = 0;
};

}  // namespace kvxml

#endif  // KVXML_PARSECONTEXT_H
