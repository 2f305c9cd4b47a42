// A parse of one document through the generated lexer and parser.
#include "parsecontext.h"

#include <new>
#include <string>

#include "xmlparser_support.h"  // first: the token types the runtime headers need
#include "XMLLexer.h"
#include "XMLParser.h"
#include "ATokenBuffer.h"
#include "documentinput.h"
#include "kvxml/status.h"

namespace kvxml {

namespace {

constexpr unsigned kLexerBufferSize = 0x40000;
constexpr int kLookahead = 1;
constexpr int kTokenChunk = 200;

}  // namespace

// Both are defined here and not in the header, where the classes behind the unique_ptr members are
// only declared and could not be destroyed.
ParseContext::ParseContext() = default;
ParseContext::~ParseContext() = default;

std::unique_ptr<ParseContext> ParseContext::ForFile(FILE* file) {
  std::unique_ptr<ParseContext> context(new ParseContext());
  context->Build(DocumentInput::ForFile(file));
  return context;
}

std::unique_ptr<ParseContext> ParseContext::ForText(const char* text) {
  std::unique_ptr<ParseContext> context(new ParseContext());
  context->Build(DocumentInput::ForText(text));
  return context;
}

void ParseContext::Build(std::unique_ptr<DocumentInput> input) {
  input_ = std::move(input);
  // This callback and the next capture `this`, so a context must stay at one address for its whole
  // life; the factories hand it out by pointer and copying is deleted.
  input_->SetWhere([this] { return state_.Where(); });
  state_.SetInputCheck(input_->refused_flag(), [this] { input_->CheckRefusal(); });
  // From here each part is given a raw pointer to one made before it, so the order is fixed. The
  // members are declared so that the parser is destroyed before the token buffer, the lexer and
  // the input it reads through.
  lexer_ = std::make_unique<grammar::XMLLexer>(input_.get(), kLexerBufferSize);
  token_prototype_ = std::make_unique<XMLToken>();
  lexer_->setToken(token_prototype_.get());
  tokens_ = std::make_unique<ANTLRTokenBuffer>(lexer_.get(), kLookahead, kTokenChunk);
  parser_ = std::make_unique<grammar::XMLParser>(tokens_.get());
  parser_->bindState(&state_);
}

int ParseContext::line() const { return lexer_->line(); }

KvStatus ParseContext::SyntaxFailure(const std::string& reason, int at_line) {
  error_line_ = at_line > 0 ? at_line : line();
  // The message's argument is the line, followed by what was wrong there.
  std::string where = std::to_string(error_line_);
  if (!reason.empty()) where += ": " + reason;
  return Report(STS_KVXML_INVALXML, where.c_str());
}

KvStatus ParseContext::InputOr(const ParseAbort& abort) {
  // What the input refused ends its text early: that, not what the parser met then, is
  // the fault.
  if (input_->refused()) return SyntaxFailure(input_->RefusalReason(), input_->refusal_line());
  return SyntaxFailure(abort.reason, abort.line);
}

KvStatus ParseContext::Run(const std::function<void()>& rule) {
  // The rule is not run again after a failure. The text is restored along with the status because
  // other reports on the thread may have replaced it since.
  if (failure_ != 0) return ReportText(failure_, failure_text_);
  try {
    // The parser is initialised once, before the first rule; doing it per rule would start it
    // afresh in the middle of the document.
    if (!primed_) {
      primed_ = true;
      parser_->init();
    }
    parser_->MarkStack();
    rule();
    // Asked again after the rule, and inside the try, so that a refusal raised here is kept like a
    // failure of the rule itself.
    input_->CheckRefusal();
    return STS_KVXML_SUCCESS;
  } catch (const ParseAbort& abort) {
    failure_ = abort.syntax ? InputOr(abort) : abort.status;
  } catch (const kvpccts::NestingTooDeep&) {
    failure_ = SyntaxFailure("nested too deep");  // nesting beyond any the reader takes
  } catch (const std::bad_alloc&) {
    failure_ = Report(STS_KVXML_SYSTEMERROR, "not enough memory to read the document");
  }
  // Copied from the thread's error record now, while it still holds this failure, for the later
  // reads that repeat it.
  failure_text_ = XMLErrorText();
  return failure_;
}

KvStatus ParseContext::ReadProlog() {
  return Run([this] {
    state_.SetInProlog(true);
    parser_->prolog();
    state_.SetInProlog(false);
    if (!state_.container()) return;
    parser_->rootStart();
    if (state_.ended()) parser_->documentEnd();  // an empty root holds nothing
  });
}

KvStatus ParseContext::ReadTopLevel(XMLMarkupList* markup) {
  const KvStatus status = Run([this] {
    if (state_.container()) {
      parser_->nextChild();
    } else {
      parser_->nextTopLevel();
    }
  });
  if (!KV_STS_SUCCESS(status)) return status;
  // The rule can succeed without completing an element, which means the document has run out. This
  // status is reported outside Run, so it is not kept as a failure.
  if (!state_.element_complete()) return Report(STS_KVXML_ENDOFSTREAM);
  state_.TakeElement(markup);
  return STS_KVXML_SUCCESS;
}

KvStatus ParseContext::ReadElement(XMLMarkupList* markup) {
  // A kept failure goes before the end of the document: ReadTopLevel then reports it again through
  // Run.
  if (failure_ == 0 && state_.ended()) return Report(STS_KVXML_ENDOFSTREAM);
  const KvStatus status = ReadTopLevel(markup);
  // Outside container mode one element is the whole document, so the next call gives ENDOFSTREAM
  // without parsing on. ReadDocument calls ReadTopLevel directly and so goes on to further
  // elements.
  if (KV_STS_SUCCESS(status) && !state_.container()) state_.MarkEnded();
  return status;
}

KvStatus ParseContext::ReadDocument(const std::function<KvStatus(XMLMarkupList&)>& each) {
  KvStatus status = ReadProlog();
  XMLMarkupList markup;  // one list for every element: its room is reused
  while (KV_STS_SUCCESS(status) && !state_.ended()) {
    status = ReadTopLevel(&markup);
    // Tested before `each` runs, so only the reader's own end of stream turns into success; the
    // same status from `each` is returned as it is.
    if (status == STS_KVXML_ENDOFSTREAM) return STS_KVXML_SUCCESS;
    if (KV_STS_SUCCESS(status)) status = each(markup);
  }
  return status;
}

KvStatus ParseContext::CheckDeclarations(DeclarationTables* tables) {
  state_.SetDeclarationTables(tables);
  const KvStatus status = Run([this] { parser_->declarationCheck(); });
  // Reached after a failed parse too, since Run turns the parser's aborts into a status; the state
  // keeps no pointer to the caller's tables.
  state_.SetDeclarationTables(nullptr);
  return status;
}

}  // namespace kvxml
